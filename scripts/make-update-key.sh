#!/usr/bin/env bash
# Makes the key pair that signs updates: DIR/private.pem (keep it secret, off the build
# machines that do not publish) and DIR/public.pem (build with it:
# HXD_UPDATE_PUBLIC_KEY_FILE=DIR/public.pem scripts/build-windows.sh release).
#   scripts/make-update-key.sh DIR
# Never overwrites a private key.
set -euo pipefail
(($# == 1)) || { echo "usage: $0 DIR" >&2; exit 2; }
dir=$1
if [[ -e $dir/private.pem ]]; then
  echo "$dir/private.pem exists; not replacing a key" >&2
  exit 1
fi
mkdir -p "$dir"
umask 077
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$dir/private.pem.tmp" 2>/dev/null
mv "$dir/private.pem.tmp" "$dir/private.pem"
openssl pkey -in "$dir/private.pem" -pubout -out "$dir/public.pem"
chmod 0644 "$dir/public.pem"
echo "$dir/private.pem"
echo "$dir/public.pem"
