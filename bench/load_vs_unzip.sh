#!/usr/bin/env bash
# BM_LoadRecording against `unzip -p` of the same archive, alternating, in one run.
# Each round times one BM_LoadRecording iteration (as sornel-bench reports it) and one
# `unzip -p perfect.zip perfect.wav > /dev/null` (wall clock, process start included), and takes
# their ratio; the result is the median ratio over the rounds (target: at most 1.15).
#   bench/load_vs_unzip.sh [build-dir] [rounds]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build}
rounds=${2:-9}
bench=$build/bin/sornel-bench
zip=$build/recording/perfect.zip
[[ -x $bench && -f $zip ]] || { echo "build first: $bench and $zip are needed" >&2; exit 1; }

ratios=()
for ((i = 1; i <= rounds; i++)); do
  ours=$("$bench" --benchmark_filter='^BM_LoadRecording' --benchmark_min_time=0 \
           --benchmark_format=csv 2>/dev/null | awk -F, '/^"?BM_LoadRecording/ {print $3; exit}')
  start=$(date +%s%N)
  unzip -p "$zip" perfect.wav >/dev/null
  end=$(date +%s%N)
  theirs=$(awk -v ns=$((end - start)) 'BEGIN {printf "%.3f", ns / 1e6}')
  ratio=$(awk -v a="$ours" -v b="$theirs" 'BEGIN {printf "%.3f", a / b}')
  printf 'round %d: TBank::Load %8.1f ms   unzip -p %8.1f ms   ratio %s\n' "$i" "$ours" "$theirs" "$ratio"
  ratios+=("$ratio")
done
median=$(printf '%s\n' "${ratios[@]}" | sort -n | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}')
echo "median ratio TBank::Load / unzip -p: $median (target <= 1.15)"
