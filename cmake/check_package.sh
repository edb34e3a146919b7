#!/usr/bin/env bash
# check_package.sh BUILD_DIR WORK_DIR DEBIAN_VERSION HOSTSIM RELAYSIM
#
# Makes the Debian package from a built tree (cpack runs the install of the
# programs the build already made), has lintian check it, unpacks it into a
# scratch root with dpkg -x and checks what Debian asks of a package there:
# the copyright file, the compressed changelog and manual pages, AppStream
# data, desktop entry and icons.  Then it starts the unpacked viewer, headless,
# against hostsim through relaysim and waits until it has the host's desktop.
#
# dpkg -x rather than dpkg --root -i: installing needs a dpkg database in the
# root that knows the package's dependencies.  The control data is checked
# from the package itself instead.
set -uo pipefail

if [ $# -ne 5 ]; then
  echo "usage: $0 BUILD_DIR WORK_DIR DEBIAN_VERSION HOSTSIM RELAYSIM" >&2
  exit 2
fi
build=$1 work=$2 version=$3 hostsim=$4 relaysim=$5

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

for tool in cpack lintian dpkg-deb appstreamcli desktop-file-validate man; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing (scripts/setup installs it)"; exit 1; }
done

rm -rf "$work"
mkdir -p "$work"

# --- The package ------------------------------------------------------------------

if ! cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/cpack" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log"
  echo "FAIL: cpack"
  exit 1
fi
arch=$(dpkg --print-architecture)
deb=$work/cpack/zarvik-viewer_${version}_${arch}.deb
if [ ! -f "$deb" ]; then
  ls "$work/cpack"
  echo "FAIL: cpack made no $(basename "$deb")"
  exit 1
fi

for field in Package=zarvik-viewer "Version=$version" "Architecture=$arch"; do
  name=${field%%=*}
  got=$(dpkg-deb -f "$deb" "$name")
  [ "$got" = "${field#*=}" ] || fail "control field $name is '$got', not '${field#*=}'"
done

# The package needs no maintainer scripts: nothing it installs is in the
# dynamic linker's path, and Debian's triggers refresh the icon, desktop and
# manual-page caches.
scripts=$(dpkg-deb --ctrl-tarfile "$deb" | tar -t | sed 's:^\./::' |
  grep -xE 'preinst|postinst|prerm|postrm')
[ -z "$scripts" ] || fail "maintainer scripts in the package: $scripts"

# Tags lintian gives as errors are what Debian rejects a package for.
lintian --tag-display-limit 0 "$deb" >"$work/lintian.txt" 2>&1
echo "lintian:"
sed 's/^/  /' "$work/lintian.txt"
if grep -q '^E:' "$work/lintian.txt"; then
  fail "lintian reports errors"
fi

# --- The unpacked tree ------------------------------------------------------------

root=$work/root
dpkg-deb -x "$deb" "$root" || { echo "FAIL: dpkg-deb -x"; exit 1; }
doc=$root/usr/share/doc/zarvik-viewer

# The machine-readable copyright format starts with its Format line, and
# every Files paragraph names a copyright and a licence.
if [ ! -f "$doc/copyright" ]; then
  fail "no usr/share/doc/zarvik-viewer/copyright"
else
  [ "$(head -1 "$doc/copyright")" = \
    'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ] ||
    fail "copyright is not in the machine-readable format"
  grep -q '^Copyright: 2026 Zarvik$' "$doc/copyright" || fail "copyright does not name Zarvik"
  grep -q '^License: ' "$doc/copyright" || fail "copyright names no licence"
fi

# gzip -9n: no file name and no time stamp in the header, maximum compression
# (the flags byte, the four time bytes and the extra-flags byte).
check_gzip() {
  local file=$1
  if [ ! -f "$file" ]; then
    fail "no ${file#"$root"/}"
    return 1
  fi
  local header
  header=$(od -A n -t x1 -N 9 "$file" | tr -d ' \n')
  [ "${header:0:6}" = 1f8b08 ] || { fail "${file#"$root"/} is not gzip"; return 1; }
  [ "${header:6:10}" = 0000000000 ] && [ "${header:16:2}" = 02 ] ||
    fail "${file#"$root"/} is not compressed with gzip -9n (header $header)"
  gzip -t "$file" || fail "${file#"$root"/} does not decompress"
}

if check_gzip "$doc/changelog.Debian.gz"; then
  top=$(gzip -dc "$doc/changelog.Debian.gz" | head -1)
  [[ "$top" == "zarvik-viewer ($version) "* ]] ||
    fail "the changelog's first entry is not for $version: $top"
fi

# The manual pages render without groff warnings and document what the
# programs read: every word of the viewer's usage text, and the environment.
viewer=$root/usr/bin/ZarvikViewer
check_page() {
  local page=$1
  shift
  local file=$root/usr/share/man/man1/$page.1.gz
  check_gzip "$file" || return
  local text warnings
  text=$(MANWIDTH=80 man -l -Tutf8 "$file" 2>/dev/null | col -b)
  warnings=$(LC_ALL=C.UTF-8 man --warnings -E UTF-8 -l -Tutf8 -Z "$file" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "$page.1 has groff warnings: $warnings"
  grep -qF "ZarvikViewer ${version%-*}" <<<"$text" || fail "$page.1 is not for ${version%-*}"
  for word in "$@"; do
    grep -qF -- "$word" <<<"$text" || fail "$page.1 does not mention $word"
  done
}
usage_words=$("$viewer" --help | grep -oE '(^| )-{1,2}[a-z][a-z-]*' | sort -u)
[ -n "$usage_words" ] || fail "ZarvikViewer --help printed no options"
# shellcheck disable=SC2086
check_page ZarvikViewer $usage_words NAT ZARVIK_REGISTRY ZARVIK_DATA_DIR DISPLAY WAYLAND_DISPLAY \
  QT_QPA_PLATFORM
check_page zrpproc -print ZRPPROC_DIR ZRPPROC_OUTPUT DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM
# Every program in the command path has its page; the companion tools' pages
# name every option their own usage text lists.
for program in "$root"/usr/bin/*; do
  name=$(basename "$program")
  [ "$name" = ZarvikViewer ] && continue
  words=$("$program" --help 2>&1 | grep -oE '(^| |\(|\[|\|)-{1,2}[a-z][a-z-]*' | tr -d ' ([|' | sort -u)
  # shellcheck disable=SC2086
  check_page "$name" $words
done

# The desktop entry and the software-centre data, as their own validators
# read them; the data must lead to the entry and the icon that are installed.
desktop=$root/usr/share/applications/zarvik-viewer.desktop
if [ ! -f "$desktop" ]; then
  fail "no desktop entry"
elif ! desktop-file-validate "$desktop"; then
  fail "desktop-file-validate"
fi
metainfo=$(find "$root/usr/share/metainfo" -name '*.metainfo.xml' 2>/dev/null)
if [ "$(wc -w <<<"$metainfo")" != 1 ]; then
  fail "not one metainfo file: $metainfo"
else
  id=$(sed -n 's:.*<id>\(.*\)</id>.*:\1:p' "$metainfo")
  [ "$(basename "$metainfo")" = "$id.metainfo.xml" ] || fail "metainfo file is not named after $id"
  appstreamcli validate --no-net "$metainfo" || fail "appstreamcli validate"
  release=$(grep -o '<release version="[^"]*"' "$metainfo" | head -1 | cut -d'"' -f2)
  [ "$release" = "${version%-*}" ] || fail "metainfo's newest release is '$release', not ${version%-*}"
  launchable=$(sed -n 's:.*<launchable type="desktop-id">\(.*\)</launchable>.*:\1:p' "$metainfo")
  [ -f "$root/usr/share/applications/$launchable" ] || fail "metainfo launches '$launchable'"
  icon=$(sed -n 's:.*<icon type="stock">\(.*\)</icon>.*:\1:p' "$metainfo")
  grep -qx "Icon=$icon" "$desktop" || fail "metainfo icon '$icon' is not the desktop entry's"
fi

# Each PNG is as large as the folder it is in says (bytes 16..23 of a PNG are
# its width and height).
icons=$root/usr/share/icons/hicolor
[ -f "$icons/scalable/apps/zarvik-viewer.svg" ] || fail "no scalable icon"
for size in 16 22 24 32 48 64 128 256; do
  png=$icons/${size}x${size}/apps/zarvik-viewer.png
  if [ ! -f "$png" ]; then
    fail "no ${size}x${size} icon"
    continue
  fi
  got=$(od -A n -t u1 -j 16 -N 8 "$png" | awk '{print $3*256+$4 "x" $7*256+$8}')
  [ "$got" = "${size}x${size}" ] || fail "${size}x${size} icon is $got"
done

# --- The unpacked viewer against the simulators -------------------------------------

pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done
}
trap cleanup EXIT

# Starts a simulator with its standard output on a pipe and reads the
# readiness line it prints once it listens; sets ready_port to the named port
# from it.  The pipe stays open while the simulator runs.
start_ready() {
  local name=$1 key=$2 fd line
  shift 2
  ready_port=
  mkfifo "$work/$name.out"
  "$@" >"$work/$name.out" 2>"$work/$name.err" &
  pids+=($!)
  exec {fd}<"$work/$name.out"
  if IFS= read -r -t 30 -u "$fd" line && [[ "$line" == "$name: ready "* ]]; then
    ready_port=$(sed -n "s/.* $key=\([0-9]*\).*/\1/p" <<<"$line")
  fi
  if [ -z "$ready_port" ]; then
    cat "$work/$name.err"
    echo "FAIL: $name did not get ready: $line"
    exit 1
  fi
}

start_ready hostsim port "$hostsim" --listen 0 --scheme 1 --name PACKAGED-DESKTOP --size 320x200
start_ready relaysim relay "$relaysim" --port 0 --type 341 --server-ip 127.0.0.1 \
  --server-port "$ready_port" --sessions 1
relay_port=$ready_port

registry=$work/registry
data=$work/data/
mkdir -p "$registry"
printf 'Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\Software\\Zarvik\\Helpora]\n"UseManualPort"=dword:00000001\n"UseQmsPort"=dword:%08x\n' \
  "$relay_port" >"$registry/HKEY_LOCAL_MACHINE.reg"
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM ZARVIK_REGISTRY="$registry" \
  ZARVIK_DATA_DIR="$data" "$viewer" -normal PACKAGE CODE 4294967295 0 0 \
  >"$work/viewer.out" 2>&1 &
viewer_pid=$!
pids+=("$viewer_pid")

# The viewer writes the host's desktop name to its trace once the handshake
# is through; the trace is read until then, or until the viewer ends.
trace=$data/Log/Helpora_Viewer.log
connected=0
for _ in $(seq 1 1200); do
  # grep reads to the end: stopping at the match would fail the pipe.
  if [ -f "$trace" ] && "$viewer" --decode-log "$trace" 2>/dev/null |
    grep -F 'Desktop name "PACKAGED-DESKTOP"' >/dev/null; then
    connected=1
    break
  fi
  kill -0 "$viewer_pid" 2>/dev/null || break
  sleep 0.05
done
if [ "$connected" = 1 ]; then
  kill -0 "$viewer_pid" 2>/dev/null || fail "the viewer ended after connecting"
  echo "the unpacked viewer reached the host through the relay"
else
  fail "the unpacked viewer did not reach the host"
  echo "viewer output:"
  cat "$work/viewer.out"
  echo "trace:"
  [ -f "$trace" ] && "$viewer" --decode-log "$trace" | tail -n 60
  echo "relay:"
  cat "$work/relaysim.err"
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "package $(basename "$deb") is complete"
