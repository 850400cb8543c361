#!/usr/bin/env bash
# Authenticode: scripts/sign-windows.sh with a throwaway self-signed code-signing
# certificate, given as PKCS#12 with a password or as certificate and key, signs the
# executable so that osslsigncode verifies it against that certificate, finds its digest
# intact but its chain untrusted without it, and refuses it once one byte changes; the
# signed executable still runs. scripts/build-installer.sh signs the installer and the
# uninstaller it writes. Without a certificate nothing is signed and a line says so.
# It installs into a folder of its own but under the installer's uninstall entry: it runs alone.
source "$(dirname "$0")/lib.sh"
root=$(cd "$(dirname "$0")/../.." && pwd)
sign="$root/scripts/sign-windows.sh"

openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Halvix Test Publisher" \
  -addext "extendedKeyUsage=codeSigning" -addext "keyUsage=critical,digitalSignature" \
  -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null
printf 'throwaway\n' >"$work/password"
openssl pkcs12 -export -inkey "$work/key.pem" -in "$work/cert.pem" -passout "file:$work/password" -out "$work/cert.p12"

# verify <name> <file> [osslsigncode options...]: the verdict in $status, the report in $work/<name>.
verify() {
  local name=$1 file=$2
  shift 2
  set +e
  osslsigncode verify "$@" -in "$file" >"$work/$name" 2>&1
  status=$?
  set -e
}

cp "$exe" "$work/unsigned.exe"
"$sign" "$work/unsigned.exe" 2>"$work/unsigned.err"
expect_in unsigned.err "unsigned.exe left unsigned"
cmp -s "$exe" "$work/unsigned.exe" || fail "without a certificate the file changed"

for form in pkcs12 pem; do
  cp "$exe" "$work/$form.exe"
  case $form in
    pkcs12) HXD_SIGN_PKCS12="$work/cert.p12" HXD_SIGN_PASSWORD_FILE="$work/password" "$sign" "$work/$form.exe" ;;
    pem) HXD_SIGN_CERT="$work/cert.pem" HXD_SIGN_KEY="$work/key.pem" "$sign" "$work/$form.exe" ;;
  esac
  verify "$form.trusted" "$work/$form.exe" -CAfile "$work/cert.pem"
  expect_status 0 "$form: verifying against the certificate" "$form.trusted"
  expect_in "$form.trusted" "Signature verification: ok"
  # Without the certificate as a trust anchor only the chain fails, not the digest.
  verify "$form.untrusted" "$work/$form.exe"
  [[ $status != 0 ]] || fail "$form: a self-signed certificate passed as trusted"
  expect_in "$form.untrusted" "self-signed certificate"
  expect_not_in "$form.untrusted" "MISMATCH"
done

# One bit in the middle of the program's code.
cp "$work/pem.exe" "$work/altered.exe"
python3 - "$work/altered.exe" <<'PY'
import sys
with open(sys.argv[1], "r+b") as f:
    f.seek(0x2000)
    byte = f.read(1)
    f.seek(0x2000)
    f.write(bytes([byte[0] ^ 1]))
PY
verify altered "$work/altered.exe" -CAfile "$work/cert.pem"
[[ $status != 0 ]] || fail "an altered executable passed"
expect_in altered "MISMATCH"

exe="$work/pem.exe" run signed_version "" --version
expect_status 0 "the signed executable's --version" signed_version

HXD_SIGN_CERT="$work/cert.pem" HXD_SIGN_KEY="$work/key.pem" \
  "$root/scripts/build-installer.sh" -o "$work/installer" "$exe" >/dev/null 2>"$work/build.err" ||
  fail "building a signed installer: $(tail -n 5 "$work/build.err")"
for file in halvix-desktop-setup.exe halvix-desktop-windows.exe; do
  verify "$file.verify" "$work/installer/$file" -CAfile "$work/cert.pem"
  expect_status 0 "verifying $file" "$file.verify"
done

# The uninstaller exists only once the installer has written it.
target="$work/installed"
set +e
timeout 120 "${wine[@]}" "$work/installer/halvix-desktop-setup.exe" /S "/D=$(winpath "$target")" </dev/null >"$work/install.out" 2>&1
status=$?
set -e
expect_status 0 "installing" install.out
if [[ -f $target/uninstall.exe ]]; then
  verify uninstaller "$target/uninstall.exe" -CAfile "$work/cert.pem"
  expect_status 0 "verifying the uninstaller" uninstaller
  set +e
  timeout 120 "${wine[@]}" "$target/uninstall.exe" /S </dev/null >/dev/null 2>&1
  set -e
  for _ in $(seq 300); do
    [[ -e $target ]] || break
    sleep 0.1
  done
else
  fail "no uninstaller in $target: $(ls -A "$target" 2>&1)"
fi
finish
