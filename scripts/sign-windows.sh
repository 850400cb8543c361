#!/usr/bin/env bash
# Signs Windows programs in place with the publisher's Authenticode certificate:
#   scripts/sign-windows.sh FILE...
# The certificate, from the environment:
#   HXD_SIGN_PKCS12          a PKCS#12 file (.pfx/.p12) holding the certificate chain and key,
#   HXD_SIGN_PASSWORD_FILE   the file holding its password (none: no password);
# or HXD_SIGN_CERT (the certificate chain, PEM or DER) with HXD_SIGN_KEY (its private key).
# HXD_SIGN_TIMESTAMP_URL: an RFC 3161 time-stamping server, whose countersignature keeps
# the signature valid after the certificate expires.
# Without a certificate each file is left as it is and a line on standard error says so;
# a certificate that is named but cannot sign is an error.
set -euo pipefail
(($#)) || { echo "usage: sign-windows.sh FILE..." >&2; exit 2; }

credentials=()
if [[ -n ${HXD_SIGN_PKCS12:-} ]]; then
  credentials=(-pkcs12 "$HXD_SIGN_PKCS12")
  [[ -n ${HXD_SIGN_PASSWORD_FILE:-} ]] && credentials+=(-readpass "$HXD_SIGN_PASSWORD_FILE")
elif [[ -n ${HXD_SIGN_CERT:-} || -n ${HXD_SIGN_KEY:-} ]]; then
  [[ -n ${HXD_SIGN_CERT:-} && -n ${HXD_SIGN_KEY:-} ]] ||
    { echo "sign-windows: HXD_SIGN_CERT and HXD_SIGN_KEY go together" >&2; exit 2; }
  credentials=(-certs "$HXD_SIGN_CERT" -key "$HXD_SIGN_KEY")
  [[ -n ${HXD_SIGN_PASSWORD_FILE:-} ]] && credentials+=(-readpass "$HXD_SIGN_PASSWORD_FILE")
else
  for file in "$@"; do
    echo "sign-windows: no certificate (HXD_SIGN_PKCS12, or HXD_SIGN_CERT and HXD_SIGN_KEY): $file left unsigned" >&2
  done
  exit 0
fi
command -v osslsigncode >/dev/null || { echo "sign-windows: osslsigncode is missing (scripts/setup.sh installs it)" >&2; exit 2; }
timestamp=()
[[ -n ${HXD_SIGN_TIMESTAMP_URL:-} ]] && timestamp=(-ts "$HXD_SIGN_TIMESTAMP_URL")

for file in "$@"; do
  # Written beside the file and moved over it, so that a failure leaves the file whole.
  signed="$file.signing"
  if ! osslsigncode sign "${credentials[@]}" "${timestamp[@]}" -h sha256 -n "Halvix Desktop" \
    -in "$file" -out "$signed" >"$signed.log" 2>&1; then
    echo "sign-windows: signing $file failed: $(tail -n 3 "$signed.log")" >&2
    rm -f "$signed" "$signed.log"
    exit 1
  fi
  rm -f "$signed.log"
  mv -f "$signed" "$file"
  echo "sign-windows: signed $file" >&2
done
