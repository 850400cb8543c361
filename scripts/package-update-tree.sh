#!/usr/bin/env bash
# Lays out a publishable update tree: per platform a directory per version holding the
# executable and its checksum file ("<sha256>  <name>", as sha256sum writes it), and a
# listing page per platform for web servers that make none themselves.
#   scripts/package-update-tree.sh [-o DIR] [-v VERSION] [--windows EXE] [--linux BIN]
# Defaults: DIR build/update-tree; VERSION the project's version; EXE
# build/windows-release/halvix-desktop-windows.exe and BIN build/release/halvix-desktop,
# each packaged when it exists; naming either packages only what is named. Versions
# already in DIR are kept.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out="$root/build/update-tree"
version=$(sed -n 's/^project([^)]*VERSION \([0-9][0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
windows_exe=""
linux_bin=""
while (($#)); do
  case "$1" in
    -o) out=$2; shift 2 ;;
    -v) version=$2; shift 2 ;;
    --windows) windows_exe=$2; shift 2 ;;
    --linux) linux_bin=$2; shift 2 ;;
    *) echo "usage: $0 [-o DIR] [-v VERSION] [--windows EXE] [--linux BIN]" >&2; exit 2 ;;
  esac
done
explicit=0
if [[ -n $windows_exe || -n $linux_bin ]]; then
  explicit=1
else
  windows_exe="$root/build/windows-release/halvix-desktop-windows.exe"
  linux_bin="$root/build/release/halvix-desktop"
fi
[[ $version =~ ^v?[0-9]+(\.[0-9]+)+([-+].*)?$ ]] || { echo "not a version: $version" >&2; exit 2; }

# package <platform> <source file> <published name>
package() {
  local platform=$1 source=$2 name=$3
  local dir="$out/$platform/$version"
  mkdir -p "$dir"
  cp "$source" "$dir/$name.tmp"
  chmod 0755 "$dir/$name.tmp"
  mv -f "$dir/$name.tmp" "$dir/$name"
  (cd "$dir" && sha256sum "$name" >"$name.sha256")
  # The listing names every version directory the way an automatic index does.
  {
    echo '<!doctype html><title>Index of '"$platform"'/</title><pre>'
    local v
    for v in $(ls -1 "$out/$platform" | grep -E '^v?[0-9]' | sort -V); do
      [[ -d "$out/$platform/$v" ]] && echo "<a href=\"$v/\">$v/</a>"
    done
    echo '</pre>'
  } >"$out/$platform/index.html"
  echo "$dir/$name"
}

packaged=0
for entry in "windows:$windows_exe:halvix-desktop-windows.exe" "linux:$linux_bin:halvix-desktop-linux"; do
  IFS=: read -r platform source name <<<"$entry"
  if [[ -f $source ]]; then
    package "$platform" "$source" "$name"
    packaged=$((packaged + 1))
  elif ((explicit)) && [[ -n $source ]]; then
    echo "missing: $source" >&2
    exit 1
  fi
done
((packaged > 0)) || { echo "nothing to package (build first: scripts/build-windows.sh release, scripts/build.sh release)" >&2; exit 1; }
