#!/usr/bin/env bash
# Builds the Debian package the way Debian builds it and checks it the way a user's machine receives it, without
# installing anything on this machine:
#   - the build: dpkg-checkbuilddeps (every Build-Depends of debian/control is installed), then
#     `dpkg-buildpackage -us -uc -b` (debian/rules: Debian's compiler and linker flags, every hardening feature,
#     CMake's install rules) on a copy of the tree as `git add -A` would commit it, with SOURCE_DATE_EPOCH from the
#     last commit;
#   - the control fields (version, section, maintainer, home page, library dependencies, fonts-wine recommended);
#   - the contents: the program, its desktop entry, icons, metainfo, manual page and documents, nothing else, and no
#     file that names the folder it was built in;
#   - hardening-check: /usr/bin/sornel is PIE, stack-protected, fortified, with read-only relocations bound now;
#   - desktop-file-validate, appstreamcli validate --no-net and lintian (errors and warnings fail);
#   - the program unpacked into a scratch root (dpkg-deb -x) answers --version, then starts on the test display
#     until its window shows; the window's class is the desktop entry's StartupWMClass, and with the unpacked
#     icons on the data path the window carries the icon. Then the program is ended.
# With --reproducible it checks one thing instead: the same sources built twice, the second time in another
# folder, later, under another time zone and umask, give byte-identical .deb files (the program with its embedded
# recording, and its debug symbols). That takes a second build of the package, which the test command's time
# has no room for: `scripts/test reproducible` runs it.
# Usage: scripts/package_check.sh [--reproducible] [output folder, default build-package]
# The output folder is emptied first; it keeps the package, the build logs and the unpacked program's output.
# Needs the packages scripts/setup.sh --test installs, and without --reproducible DISPLAY and PULSE_SERVER
# (scripts/services.sh).
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
reproducible=0
if [[ ${1:-} == --reproducible ]]; then
  reproducible=1
  shift
fi
out=${1:-$root/build-package}

failures=0
fail() { echo "package: FAILED: $*"; failures=$((failures + 1)); }
ok() { echo "package: ok: $*"; }

# Every file of the package is one of these (paths as dpkg-deb --contents lists them).
allowed='^\./usr/(bin/sornel|share/applications/[^/]+\.desktop|share/metainfo/[^/]+\.metainfo\.xml|share/icons/hicolor/(scalable|[0-9]+x[0-9]+)/apps/[^/]+\.(svg|png)|share/man/man1/sornel\.1\.gz|share/bash-completion/completions/sornel|share/doc/sornel/(copyright|changelog\.gz))$'

scratch=$(mktemp -d /tmp/sornel-package.XXXXXX)
program_pid=
cleanup() {
  if [[ -n $program_pid ]]; then
    kill "$program_pid" 2>/dev/null
    wait "$program_pid" 2>/dev/null
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT

cd "$root" || exit 1
version=$(dpkg-parsechangelog -S Version) || exit 1
arch=$(dpkg --print-architecture)
if ! dpkg-checkbuilddeps; then
  echo "package: FAILED: build dependencies missing (scripts/setup.sh installs them)"
  exit 1
fi
ok "dpkg-checkbuilddeps: every build dependency is installed"

# The sources: the tree as `git add -A` would commit it (tracked files as they are now, new files that are not
# ignored, no build folders), written through a scratch index so that the real one is left alone.
tree=$(export GIT_INDEX_FILE="$scratch/index" && git read-tree HEAD && git add -A && git write-tree) || {
  echo "package: FAILED: cannot take the tree from git"
  exit 1
}
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct)}

# build_package FOLDER: unpacks the sources into FOLDER/sornel-VERSION and runs dpkg-buildpackage there, which
# writes the packages into FOLDER; its output goes to FOLDER/build.log.
build_package() {
  local folder=$1 started=$SECONDS
  mkdir -p "$folder/sornel-$version"
  git archive "$tree" | tar -x -C "$folder/sornel-$version" || return 1
  if ! (cd "$folder/sornel-$version" && dpkg-buildpackage -us -uc -b -j"$(nproc)") >"$folder/build.log" 2>&1; then
    tail -n 40 "$folder/build.log"
    echo "package: dpkg-buildpackage failed in $folder (log: $folder/build.log)"
    return 1
  fi
  echo "package: dpkg-buildpackage in $folder took $((SECONDS - started)) s"
}

rm -rf "$out"
mkdir -p "$out"
out=$(cd "$out" && pwd)
build_package "$out" || exit 1
deb="$out/sornel_${version}_$arch.deb"
[[ -f $deb ]] || { echo "package: FAILED: dpkg-buildpackage made no $deb"; exit 1; }
ok "built $(basename "$deb")"

# Reproducible: the same sources, another folder (another path and length), another time, time zone and umask.
if ((reproducible)); then
  again="$scratch/elsewhere/a-longer-folder-name"
  (umask 0002 && TZ=Pacific/Kiritimati build_package "$again") || exit 1
  for name in "sornel_${version}_$arch.deb" "sornel-dbgsym_${version}_$arch.deb"; do
    if cmp -s "$out/$name" "$again/$name"; then
      ok "reproducible: $name is byte for byte the same ($(sha256sum <"$out/$name" | cut -d' ' -f1))"
    else
      fail "reproducible: $name differs between $out and $again; files whose bytes differ:"
      mkdir -p "$scratch/first" "$scratch/second"
      dpkg-deb -R "$out/$name" "$scratch/first/$name"
      dpkg-deb -R "$again/$name" "$scratch/second/$name"
      diff -rq "$scratch/first/$name" "$scratch/second/$name"
    fi
  done
  ((failures == 0)) || exit 1
  echo "package: reproducible ($(basename "$deb"))"
  exit 0
fi

# Control fields.
field() { dpkg-deb --field "$deb" "$1"; }
[[ $(field Package) == sornel ]] || fail "Package is '$(field Package)'"
[[ $(field Version) == "$version" ]] || fail "Version is '$(field Version)', debian/changelog's is $version"
[[ $(field Section) == sound ]] || fail "Section is '$(field Section)'"
[[ $(field Maintainer) =~ ^[^\<]+\ \<[^@\>]+@[^\>]+\>$ ]] || fail "Maintainer '$(field Maintainer)' is not Name <address>"
[[ $(field Recommends) =~ (^|, )fonts-wine($|,) ]] || fail "Recommends '$(field Recommends)' lacks fonts-wine"
for library in libqt6widgets6 librtaudio6 libminizip1 qt6-qpa-plugins; do
  [[ $(field Depends) =~ (^|, )$library($| |,) ]] || fail "Depends lacks $library: $(field Depends)"
done
[[ $(field Description | wc -l) -gt 2 ]] || fail "no extended description"

# Contents.
stray=$(dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ {print $6}' | grep -Ev "$allowed" || true)
[[ -z $stray ]] || fail "files that do not belong in the package: $stray"

dpkg-deb -x "$deb" "$scratch/root"
share="$scratch/root/usr/share"
program="$scratch/root/usr/bin/sornel"
entries=("$share"/applications/*.desktop)
if ((${#entries[@]} != 1)) || [[ ! -f ${entries[0]} ]]; then
  fail "expected one desktop entry, found: ${entries[*]}"
  exit 1
fi
entry=${entries[0]}
id=$(basename "$entry" .desktop)
key() { sed -n "s/^$1=//p" "$entry" | head -n 1; }
metainfo="$share/metainfo/$id.metainfo.xml"
[[ -f $metainfo ]] || fail "no metainfo $id.metainfo.xml"
grep -q "<id>$id</id>" "$metainfo" || fail "the metainfo's id is not $id"
grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$metainfo" || fail "the metainfo does not launch $id.desktop"
grep -q "<release version=\"$version\"" "$metainfo" || fail "the metainfo has no release $version"
grep -q "<url type=\"homepage\">$(field Homepage)</url>" "$metainfo" ||
  fail "the package's Homepage '$(field Homepage)' is not the metainfo's home page"
[[ $(key Icon) == "$id" ]] || fail "the entry's icon is '$(key Icon)', not $id"
for icon in scalable/apps/$id.svg 48x48/apps/$id.png; do
  [[ -f $share/icons/hicolor/$icon ]] || fail "no icon hicolor/$icon"
done
[[ $(key Exec) == sornel ]] || fail "the entry runs '$(key Exec)'"
[[ $(file -b "$program") == *", stripped"* ]] || fail "the program is not stripped: $(file -b "$program")"
built_in=$(grep -rlF "$out" "$scratch/root" || true)
[[ -z $built_in ]] || fail "files that name the build folder $out: $built_in"

# Hardening: hardening-check prints one line per feature; these five must say yes (the others are not among
# Debian 12's build flags).
hardening=$(hardening-check "$program")
echo "$hardening"
for feature in 'Position Independent Executable' 'Stack protected' 'Fortify Source functions' \
               'Read-only relocations' 'Immediate binding'; do
  grep -q "^ $feature: yes" <<<"$hardening" || fail "hardening-check: $feature is not yes"
done

if desktop-file-validate "$entry"; then ok "desktop-file-validate"; else fail "desktop-file-validate"; fi
if appstreamcli validate --no-net "$metainfo"; then ok "appstreamcli validate"; else fail "appstreamcli validate"; fi
lintian --display-info "$deb" 2>&1 | grep -v 'spelling-error-in-binary\|running with root' || true
if lintian --fail-on error,warning "$deb" >/dev/null 2>&1; then
  ok "lintian: no errors, no warnings"
else
  fail "lintian reports errors or warnings"
fi

# The unpacked program.
[[ $("$program" --version) == "Sornel $version" ]] || fail "--version says '$("$program" --version)'"
if [[ -z ${DISPLAY:-} || -z ${PULSE_SERVER:-} ]]; then
  fail "DISPLAY and PULSE_SERVER must be set (scripts/services.sh) to start the program"
  exit 1
fi
XDG_DATA_DIRS="$share:${XDG_DATA_DIRS:-/usr/local/share:/usr/share}" "$program" >"$out/package-sornel.log" 2>&1 &
program_pid=$!
window=
for _ in $(seq 1 300); do
  window=$(xdotool search --onlyvisible --pid "$program_pid" 2>/dev/null | head -n 1)
  [[ -n $window ]] && break
  kill -0 "$program_pid" 2>/dev/null || break
  sleep 0.1
done
if [[ -z $window ]]; then
  fail "the unpacked program showed no window within 30 s; its output:"
  cat "$out/package-sornel.log"
else
  ok "the unpacked program's window shows: $(xdotool getwindowname "$window")"
  # WM_CLASS(STRING) = "instance", "class"
  class=$(xprop -id "$window" WM_CLASS | sed -n 's/.*", "\(.*\)"$/\1/p')
  [[ $class == "$(key StartupWMClass)" ]] || fail "the window's class '$class' is not StartupWMClass '$(key StartupWMClass)'"
  [[ $(xprop -id "$window" _NET_WM_ICON) == *"Icon ("* ]] || fail "the window has no icon (_NET_WM_ICON)"
fi
kill "$program_pid" 2>/dev/null
wait "$program_pid" 2>/dev/null
program_pid=

if ((failures)); then
  echo "package: $failures check(s) failed"
  exit 1
fi
echo "package: all checks passed ($(basename "$deb"))"
