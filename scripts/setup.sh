#!/usr/bin/env bash
# Installs the Debian 12 packages Sornel needs that are missing (apt-get update at most once),
# then configures and builds the default build folder, build/.
#   scripts/setup.sh             what building and running the program needs; builds everything
#   scripts/setup.sh --program   the same, but builds only the program (build/bin/sornel), as scripts/run does
#   scripts/setup.sh --test      also what the test suite needs (sound server, X server, fuzzing, tools)
# The build folder is configured by the "normal" preset of CMakePresets.json, the same way for all three (warnings
# are always errors), so going from one to another rebuilds nothing that is already built.
# Safe to run again: installed packages are skipped, the build is incremental.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

packages=(
  cmake ninja-build g++ pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev qt6-qpa-plugins
  librtaudio-dev libjack-jackd2-dev libminizip-dev zlib1g-dev libdeflate-dev libfftw3-dev libsoxr-dev
  fonts-wine
  librsvg2-bin dpkg-dev file
)
if [[ "${1:-}" == "--test" ]]; then
  packages+=(
    clang libclang-rt-14-dev clang-format git
    pulseaudio pulseaudio-utils
    pipewire pipewire-pulse wireplumber
    jackd2
    xvfb xdotool x11-utils imagemagick
    sox unzip procps bash-completion
    desktop-file-utils appstream lintian
  )
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  sudo=()
  [[ $(id -u) -eq 0 ]] || sudo=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo[@]}" apt-get update -q
  "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

build_preset=normal
[[ "${1:-}" == "--program" ]] && build_preset=program
cd "$root"
cmake --preset normal
cmake --build --preset "$build_preset"
