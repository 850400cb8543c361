#!/usr/bin/env bash
# Lays out a publishable update tree: per platform a directory per version holding the
# executable, its checksum file ("<sha256>  <name>", as sha256sum writes it) and, when
# signing, its signed manifest, and a listing page per platform for web servers that make
# none themselves.
#   scripts/package-update-tree.sh [-o DIR] [-v VERSION] [--windows EXE] [--linux BIN] [--sign KEY]
# Defaults: DIR build/update-tree; VERSION the project's version; EXE
# build/windows-release/halvix-desktop-windows.exe and BIN build/release/halvix-desktop,
# each packaged when it exists; naming either packages only what is named. Versions
# already in DIR are kept.
# --sign KEY: the publisher's private key (PEM, P-256, from scripts/make-update-key.sh)
# signs a manifest of each executable. "<name>.manifest.json" is one line of JSON,
#   {"name":"halvix-desktop","version":"<VERSION>","platform":"<windows|linux>","sha256":"<hex>"}
# and "<name>.manifest.json.sig" is base64 of the raw r||s of an ECDSA signature over the
# manifest's exact bytes (its SHA-256). A build with the matching public key built in
# installs only an executable whose manifest is signed so and names this program, the
# version it chose, its own platform and the executable's digest: an older signed
# release, or the other platform's, cannot pass for a new one. "<name>.sig", the same
# kind of signature over the executable alone, is still written for clients from before
# the manifest, which check nothing else; drop it once none of them is left.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out="$root/build/update-tree"
version=$(sed -n 's/^project([^)]*VERSION \([0-9][0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
windows_exe=""
linux_bin=""
sign_key=""
while (($#)); do
  case "$1" in
    -o) out=$2; shift 2 ;;
    -v) version=$2; shift 2 ;;
    --windows) windows_exe=$2; shift 2 ;;
    --linux) linux_bin=$2; shift 2 ;;
    --sign) sign_key=$2; shift 2 ;;
    *) echo "usage: $0 [-o DIR] [-v VERSION] [--windows EXE] [--linux BIN] [--sign KEY]" >&2; exit 2 ;;
  esac
done
explicit=0
if [[ -n $windows_exe || -n $linux_bin ]]; then
  explicit=1
else
  windows_exe="$root/build/windows-release/halvix-desktop-windows.exe"
  linux_bin="$root/build/release/halvix-desktop"
fi
# The version is written into the manifest's JSON as it is: no quote or backslash.
[[ $version =~ ^v?[0-9]+(\.[0-9]+)+([-+][0-9A-Za-z.+-]*)?$ ]] || { echo "not a version: $version" >&2; exit 2; }
if [[ -n $sign_key ]]; then
  openssl pkey -in "$sign_key" -noout -text 2>/dev/null | grep -q 'NIST CURVE: P-256' ||
    { echo "not a P-256 private key: $sign_key" >&2; exit 2; }
fi

# sign <file>: <file>.sig from the DER signature openssl makes, whose two integers
# (without sign bytes or leading zeros, as asn1parse prints them) become 32 bytes each.
sign() {
  local file=$1 der ints pair=""
  der=$(mktemp)
  openssl dgst -sha256 -sign "$sign_key" -out "$der" "$file"
  mapfile -t ints < <(openssl asn1parse -inform DER -in "$der" | sed -n 's/.*prim: INTEGER *:\([0-9A-F]*\)$/\1/p')
  rm -f "$der"
  ((${#ints[@]} == 2)) && ((${#ints[0]} <= 64 && ${#ints[1]} <= 64)) ||
    { echo "unexpected signature for $file: ${ints[*]}" >&2; exit 1; }
  local i
  for i in "${ints[@]}"; do pair+=$(printf '%64s' "$i" | tr ' ' 0); done
  printf '%s' "$pair" | basenc --base16 -d | base64 -w0 >"$file.sig.tmp"
  mv -f "$file.sig.tmp" "$file.sig"
}

# package <platform> <source file> <published name>
package() {
  local platform=$1 source=$2 name=$3
  local dir="$out/$platform/$version"
  mkdir -p "$dir"
  cp "$source" "$dir/$name.tmp"
  chmod 0755 "$dir/$name.tmp"
  mv -f "$dir/$name.tmp" "$dir/$name"
  (cd "$dir" && sha256sum "$name" >"$name.sha256")
  if [[ -n $sign_key ]]; then
    local digest
    digest=$(cut -d' ' -f1 "$dir/$name.sha256")
    printf '{"name":"halvix-desktop","version":"%s","platform":"%s","sha256":"%s"}\n' \
      "$version" "$platform" "$digest" >"$dir/$name.manifest.json.tmp"
    mv -f "$dir/$name.manifest.json.tmp" "$dir/$name.manifest.json"
    sign "$dir/$name.manifest.json"
    sign "$dir/$name"
  else
    # They would belong to an earlier file.
    rm -f "$dir/$name.manifest.json" "$dir/$name.manifest.json.sig" "$dir/$name.sig"
  fi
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
