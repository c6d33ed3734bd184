#!/usr/bin/env bash
# Builds the Debian package from a build folder and checks it the way a user's machine receives it, without
# installing anything on this machine:
#   - the control fields (version, section, maintainer, library dependencies, fonts-wine recommended);
#   - the contents: the program, its desktop entry, icons, metainfo, manual page and documents, nothing else;
#   - desktop-file-validate, appstreamcli validate --no-net and lintian (errors fail);
#   - the program unpacked into a scratch root (dpkg-deb -x) answers --version, then starts on the test display
#     until its window shows; the window's class is the desktop entry's StartupWMClass, and with the unpacked
#     icons on the data path the window carries the icon. Then the program is ended.
# Usage: scripts/package_check.sh [build folder, default build]. Needs DISPLAY and PULSE_SERVER
# (scripts/services.sh) and the packages scripts/setup.sh --test installs.
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)

failures=0
fail() { echo "package: FAILED: $*"; failures=$((failures + 1)); }
ok() { echo "package: ok: $*"; }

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

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[[ -n $version ]] || { echo "package: no project version in $build/CMakeCache.txt"; exit 1; }
deb="$build/sornel_${version}_$(dpkg --print-architecture).deb"
rm -f "$deb"
if ! (cd "$build" && cpack -G DEB >"$scratch/cpack.log" 2>&1) || [[ ! -f $deb ]]; then
  cat "$scratch/cpack.log"
  echo "package: FAILED: cpack did not make $deb"
  exit 1
fi
ok "built $(basename "$deb")"

# Control fields.
field() { dpkg-deb --field "$deb" "$1"; }
[[ $(field Package) == sornel ]] || fail "Package is '$(field Package)'"
[[ $(field Version) == "$version" ]] || fail "Version is '$(field Version)', the project's is $version"
[[ $(field Section) == sound ]] || fail "Section is '$(field Section)'"
[[ $(field Maintainer) =~ ^[^\<]+\ \<[^@\>]+@[^\>]+\>$ ]] || fail "Maintainer '$(field Maintainer)' is not Name <address>"
[[ $(field Recommends) =~ (^|, )fonts-wine($|,) ]] || fail "Recommends '$(field Recommends)' lacks fonts-wine"
for library in libqt6widgets6 librtaudio6 libminizip1; do
  [[ $(field Depends) == *"$library "* ]] || fail "Depends lacks $library: $(field Depends)"
done
[[ $(field Description | wc -l) -gt 2 ]] || fail "no extended description"

# Contents: every file is one of these.
allowed='^\./usr/(bin/sornel|share/applications/[^/]+\.desktop|share/metainfo/[^/]+\.metainfo\.xml|share/icons/hicolor/(scalable|[0-9]+x[0-9]+)/apps/[^/]+\.(svg|png)|share/man/man1/sornel\.1\.gz|share/bash-completion/completions/sornel|share/doc/sornel/(copyright|changelog\.gz))$'
stray=$(dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ {print $6}' | grep -Ev "$allowed" || true)
[[ -z $stray ]] || fail "files that do not belong in the package: $stray"

dpkg-deb -x "$deb" "$scratch/root"
share="$scratch/root/usr/share"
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
[[ $(key Icon) == "$id" ]] || fail "the entry's icon is '$(key Icon)', not $id"
for icon in scalable/apps/$id.svg 48x48/apps/$id.png; do
  [[ -f $share/icons/hicolor/$icon ]] || fail "no icon hicolor/$icon"
done
[[ $(key Exec) == sornel ]] || fail "the entry runs '$(key Exec)'"

if desktop-file-validate "$entry"; then ok "desktop-file-validate"; else fail "desktop-file-validate"; fi
if appstreamcli validate --no-net "$metainfo"; then ok "appstreamcli validate"; else fail "appstreamcli validate"; fi
if lintian --fail-on error --display-info "$deb" 2>&1 | grep -v 'spelling-error-in-binary\|running with root' ; then :; fi
if lintian --fail-on error "$deb" >/dev/null 2>&1; then ok "lintian: no errors"; else fail "lintian reports errors"; fi

# The unpacked program.
program="$scratch/root/usr/bin/sornel"
[[ $("$program" --version) == "Sornel $version" ]] || fail "--version says '$("$program" --version)'"
if [[ -z ${DISPLAY:-} || -z ${PULSE_SERVER:-} ]]; then
  fail "DISPLAY and PULSE_SERVER must be set (scripts/services.sh) to start the program"
  exit 1
fi
mkdir -p "$build/test-artifacts"
XDG_DATA_DIRS="$share:${XDG_DATA_DIRS:-/usr/local/share:/usr/share}" "$program" >"$build/test-artifacts/package-sornel.log" 2>&1 &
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
  cat "$build/test-artifacts/package-sornel.log"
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
