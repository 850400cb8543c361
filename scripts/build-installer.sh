#!/usr/bin/env bash
# Builds the per-user Windows installer, halvix-desktop-setup.exe, with makensis
# (resources/windows/installer.nsi), from the Windows release build:
#   scripts/build-windows.sh release && scripts/build-installer.sh [-o DIR] [-v VERSION] [EXE]
# Defaults: EXE build/windows-release/halvix-desktop-windows.exe; DIR build/installer;
# VERSION the project's version (three numbers). DIR receives the installer and the
# executable exactly as the installer carries it: that copy is the one to publish in the
# update tree (scripts/package-update-tree.sh --windows DIR/halvix-desktop-windows.exe).
# The executable, the uninstaller and the installer are signed with the publisher's
# Authenticode certificate when the environment names one (scripts/sign-windows.sh
# says how), else left unsigned with a line saying so.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out="$root/build/installer"
version=$(sed -n 's/^project([^)]*VERSION \([0-9][0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
exe="$root/build/windows-release/halvix-desktop-windows.exe"
while (($#)); do
  case "$1" in
    -o) out=$2; shift 2 ;;
    -v) version=$2; shift 2 ;;
    -*) echo "unknown option: $1" >&2; exit 2 ;;
    *) exe=$1; shift ;;
  esac
done
[[ -f $exe ]] || { echo "build-installer: no executable at $exe (scripts/build-windows.sh release builds it)" >&2; exit 2; }
# The version resources take four numbers; the installer adds the fourth.
[[ $version =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || { echo "build-installer: the version must be x.y.z: $version" >&2; exit 2; }
command -v makensis >/dev/null || { echo "build-installer: makensis is missing (package nsis; scripts/setup.sh installs it)" >&2; exit 2; }

mkdir -p "$out"
out=$(cd "$out" && pwd)
staged="$out/halvix-desktop-windows.exe"
[[ $(realpath "$exe") == "$staged" ]] || cp "$exe" "$staged"
sign="$root/scripts/sign-windows.sh"
"$sign" "$staged"
signing=()
if [[ -n ${HXD_SIGN_PKCS12:-}${HXD_SIGN_CERT:-}${HXD_SIGN_KEY:-} ]]; then
  # makensis runs the signing from another directory.
  for var in HXD_SIGN_PKCS12 HXD_SIGN_CERT HXD_SIGN_KEY HXD_SIGN_PASSWORD_FILE; do
    [[ -n ${!var:-} ]] && export "$var=$(realpath "${!var}")"
  done
  signing=("-DSIGN_COMMAND=$sign")
fi
makensis -V2 -INPUTCHARSET UTF8 "-DVERSION=$version" "-DEXE=$staged" "-DOUTFILE=$out/halvix-desktop-setup.exe" \
  "${signing[@]}" "$root/resources/windows/installer.nsi"
((${#signing[@]})) || echo "build-installer: no certificate: the installer and its uninstaller are left unsigned" >&2
echo "$out/halvix-desktop-setup.exe"
