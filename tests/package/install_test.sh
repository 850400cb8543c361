#!/usr/bin/env bash
# The Debian package as a user meets it: what it holds and needs, its desktop entry,
# and, as root, installing it with apt-get, the installed client starting and refusing
# to replace itself, and dpkg -r taking all of it away again. The package is never left
# installed, and one that is installed already is not touched.
#   install_test.sh PACKAGE.deb
set -euo pipefail
deb=$(realpath "$1")
support=$(cd "$(dirname "$0")/../support" && pwd)
work=$(mktemp -d /tmp/hxd-package-XXXXXX)
installed=0
tree_server=""
client=""
cleanup() {
  [[ -z $client ]] || kill -TERM "$client" 2>/dev/null || true
  [[ -z $tree_server ]] || kill "$tree_server" 2>/dev/null || true
  if ((installed)); then dpkg -r halvix-desktop >/dev/null 2>&1 || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

source "$support/checks.sh"

# Until the command succeeds, for at most $1 seconds.
wait_for() {
  local limit=$1
  shift
  local end=$((SECONDS + limit))
  until "$@"; do
    ((SECONDS < end)) || return 1
    sleep 0.1
  done
}

# What the package says of itself: dependencies read from the executable (no Boost,
# which desktops do not have), the browser it recommends.
[[ $(dpkg-deb -f "$deb" Package) == halvix-desktop ]] || fail "package name: $(dpkg-deb -f "$deb" Package)"
version=$(dpkg-deb -f "$deb" Version)
depends=$(dpkg-deb -f "$deb" Depends)
for dep in libc6 libcurl4 libssl3 libstdc++6; do
  [[ $depends == *"$dep "* || $depends == *"$dep,"* || $depends == *"$dep" ]] || fail "Depends lacks $dep: $depends"
done
[[ $depends != *boost* ]] || fail "Depends names Boost: $depends"
recommends=$(dpkg-deb -f "$deb" Recommends)
[[ $recommends == "chromium | google-chrome-stable | microsoft-edge-stable" ]] || fail "Recommends: $recommends"

# Debian's own checker finds nothing to say of it, warnings included.
if command -v lintian >/dev/null; then
  # As root it says so on every run; that is the test's doing, not the package's.
  findings=$(lintian --fail-on error,warning "$deb" 2>&1) || fail "lintian: $findings"
  findings=$(grep -v 'running with root privileges' <<<"$findings" || true)
  [[ -z $findings ]] || fail "lintian: $findings"
else
  fail "lintian is not installed (scripts/setup.sh installs it)"
fi
# The changelog names the package's own version.
[[ $(dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/doc/halvix-desktop/changelog.gz | gzip -dc | head -1) == \
  "halvix-desktop ($version) unstable; urgency=medium" ]] || fail "the changelog does not name $version"

# What it holds.
dpkg-deb -x "$deb" "$work/root"
mapfile -t files < <(cd "$work/root" && find . -type f | sed 's|^\.||' | sort)
# Where the package puts things, as paths inside the package (and, once installed, on the system).
installed_exe=/usr/bin/halvix-desktop
desktop_entry=/usr/share/applications/halvix-desktop.desktop
icon() { echo "/usr/share/icons/hicolor/$1x$1/apps/halvix-desktop.png"; }
expected=("$installed_exe" "$desktop_entry" /usr/share/doc/halvix-desktop/copyright
  /usr/share/doc/halvix-desktop/changelog.gz /usr/share/man/man1/halvix-desktop.1.gz)
for size in 16 32 48 64 128 256; do expected+=("$(icon "$size")"); done
mapfile -t expected < <(printf '%s\n' "${expected[@]}" | sort)
[[ "${files[*]}" == "${expected[*]}" ]] || fail "the package holds: ${files[*]}"
for size in 16 32 48 64 128 256; do
  # A PNG's header gives its width and height as 32-bit numbers at byte 16.
  dims=$(od -An -tu4 --endian=big -j16 -N8 "$work/root$(icon "$size")" |
    tr -s ' ')
  [[ $dims == " $size $size" ]] || fail "the ${size}x${size} icon measures$dims"
done

desktop="$work/root$desktop_entry"
desktop-file-validate "$desktop" >"$work/validate" 2>&1 || fail "desktop-file-validate: $(cat "$work/validate")"
[[ ! -s $work/validate ]] || fail "desktop-file-validate warns: $(cat "$work/validate")"
for line in 'Name=Halvix 桌面客户端' 'Exec=halvix-desktop' 'Icon=halvix-desktop' 'Categories=Network;WebBrowser;'; do
  grep -qxF "$line" "$desktop" || fail "the desktop entry lacks the line $line"
done
LC_ALL=C grep -qP '^Comment=.*[\x80-\xff]' "$desktop" || fail "the desktop entry has no Chinese comment"

if [[ $(id -u) != 0 ]]; then
  echo "SKIP: installing the package needs root; checked its content only"
  finish
fi
if dpkg-query -W -f='${db:Status-Status}' halvix-desktop 2>/dev/null | grep -qx installed; then
  echo "SKIP: halvix-desktop is installed on this machine already and is left alone; checked the package's content only"
  finish
fi

# The directories the package would bring along, so removal can be checked to take them.
mapfile -t dirs < <(cd "$work/root" && find . -mindepth 1 -type d | sed 's|^\.||' | sort -r)
new_dirs=()
for d in "${dirs[@]}"; do [[ -e $d ]] || new_dirs+=("$d"); done

installed=1
(cd "$(dirname "$deb")" && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
  -o DPkg::Lock::Timeout=120 "./$(basename "$deb")") >"$work/apt" 2>&1 || fail "apt-get install: $(tail -20 "$work/apt")"
[[ $(command -v halvix-desktop) == "$installed_exe" ]] || fail "halvix-desktop on the search path: $(command -v halvix-desktop)"
[[ $(halvix-desktop --version 2>&1) == "halvix-desktop $version" ]] || fail "--version: $(halvix-desktop --version 2>&1)"

# The installed client still sees a newer version, but leaves replacing itself to the
# package manager. Its browser never answers, which leaves 20 seconds for the settings
# service before the client gives up.
mkdir -p "$work/tree/linux/99.0.0" "$work/home"
python3 -u -m http.server --bind 127.0.0.1 --directory "$work/tree" 0 >"$work/tree.log" 2>&1 &
tree_server=$!
wait_for 10 grep -qs 'port [0-9]' "$work/tree.log" || fail "the update tree did not start: $(cat "$work/tree.log")"
tree_port=$(sed -n 's/.* port \([0-9]*\).*/\1/p' "$work/tree.log" | head -1)
HOME="$work/home" HALVIX_DESKTOP_UPDATE_URL="http://127.0.0.1:$tree_port" halvix-desktop \
  -chrome "$support/fake-browser.sh" -profile "$work/profile" -url http://127.0.0.1:9/ >"$work/client.out" 2>"$work/client.err" &
client=$!
wait_for 15 grep -qs '设置页:' "$work/client.out" || fail "no settings page: $(cat "$work/client.out" "$work/client.err")"
settings=$(grep -o 'http://127\.0\.0\.1:[0-9]*' <(grep '设置页:' "$work/client.out") | head -1)
state=$(curl -sS --max-time 15 "$settings/api/version?fresh=1" || true)
[[ $state == *'"latest":"99.0.0","hasUpdate":true'* ]] || fail "the installed client's update check: $state"
answer=$(curl -sS --max-time 15 -X POST "$settings/api/update" || true)
[[ $answer == '{"error":"此安装由系统软件包管理，请用软件包管理器更新","ok":false}' ]] || fail "the update action: $answer"
kill -TERM "$client" 2>/dev/null || true
wait "$client" 2>/dev/null || true
client=""

dpkg -r halvix-desktop >"$work/remove" 2>&1 || fail "dpkg -r: $(cat "$work/remove")"
installed=0
status=$(dpkg-query -W -f='${db:Status-Status}' halvix-desktop 2>/dev/null || true)
[[ $status == "" || $status == not-installed ]] || fail "after dpkg -r the package is $status"
for f in "${files[@]}"; do [[ ! -e $f ]] || fail "$f is left after dpkg -r"; done
for d in "${new_dirs[@]}"; do [[ ! -e $d ]] || fail "the directory $d is left after dpkg -r"; done
finish
