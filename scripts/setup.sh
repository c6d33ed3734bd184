#!/usr/bin/env bash
# Installs the Debian 12 packages Sornel needs that are missing (apt-get update at most once): the build
# dependencies of debian/control (what dpkg-checkbuilddeps finds missing, through apt-get build-dep), and the
# packages below. Then configures and builds the default build folder, build/.
#   scripts/setup.sh             what building and running the program needs; builds everything
#   scripts/setup.sh --program   the same, but builds only the program (build/bin/sornel), as scripts/run does
#   scripts/setup.sh --test      also what the test suite needs (sound server, X server, fuzzing, tools)
# The build folder is configured by the "normal" preset of CMakePresets.json, the same way for all three (warnings
# are errors in every preset), so going from one to another rebuilds nothing that is already built.
# Safe to run again: installed packages are skipped, the build is incremental.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# Besides the build dependencies (debian/control): the tests' and benchmarks' libraries, what the program needs to
# run from the build folder, and dpkg-dev, whose dpkg-checkbuilddeps tells which build dependencies are missing.
packages=(
  g++ dpkg-dev file
  libgtest-dev libgmock-dev libbenchmark-dev
  qt6-qpa-plugins fonts-wine
)
if [[ "${1:-}" == "--test" ]]; then
  packages+=(
    clang libclang-rt-14-dev clang-format git
    pulseaudio pulseaudio-utils
    pipewire pipewire-pulse wireplumber
    jackd2
    xvfb xdotool x11-utils imagemagick
    sox unzip procps bash-completion alsa-utils
    desktop-file-utils appstream lintian devscripts
  )
fi

sudo=()
[[ $(id -u) -eq 0 ]] || sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
updated=0
apt_update() {
  ((updated)) || "${sudo[@]}" apt-get update -q
  updated=1
}

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  apt_update
  "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
if ! (cd "$root" && dpkg-checkbuilddeps); then
  echo "setup: installing the build dependencies of debian/control"
  apt_update
  "${sudo[@]}" apt-get build-dep -y -q --no-install-recommends "$root"
fi

build_preset=normal
[[ "${1:-}" == "--program" ]] && build_preset=program
cd "$root"
cmake --preset normal
cmake --build --preset "$build_preset"
