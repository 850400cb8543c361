#!/usr/bin/env bash
# The executable as it is shipped: a GUI program (no console of its own), needing no
# DLL beyond Windows' own, whose resources carry the application icon in every size the
# shell asks for and the manifest (runs as the invoking user, per-monitor DPI awareness,
# Windows 7 to 10, common controls 6), and the version information of the project's
# version; a release build's debug information lies beside it.
source "$(dirname "$0")/lib.sh"

x86_64-w64-mingw32-objdump -p "$exe" >"$work/headers"
expect_in headers "(Windows GUI)"

# The program is copied alone: it may need only DLLs that every Windows has.
allowed='^(kernel32|user32|shell32|advapi32|ws2_32|mswsock|winhttp|bcrypt|msvcrt|ntdll|ole32|gdi32|crypt32)\.dll$'
sed -n 's/^\s*DLL Name: //p' "$work/headers" | tr 'A-Z' 'a-z' >"$work/dlls"
[[ -s $work/dlls ]] || fail "no imported DLL read from the headers"
grep -Ev "$allowed" "$work/dlls" >"$work/foreign-dlls" && fail "needs DLLs that Windows does not have: $(tr '\n' ' ' <"$work/foreign-dlls")"

# The release build's debug information (its own and that of the runtime libraries) is
# not in the program but in the file beside it that the debug link names.
if [[ -f "$exe.debug" ]]; then
  x86_64-w64-mingw32-objdump -h "$exe" >"$work/sections"
  expect_not_in sections ".debug_"
  expect_in sections ".gnu_debuglink"
  x86_64-w64-mingw32-objcopy --dump-section .gnu_debuglink="$work/debuglink" "$exe" "$work/dumped.exe"
  link=$(strings -n 1 "$work/debuglink" | head -1)
  [[ $link == "$(basename "$exe").debug" ]] || fail "the debug link names $link"
  x86_64-w64-mingw32-objdump -h "$exe.debug" >"$work/debug-sections"
  expect_in debug-sections ".debug_info"
fi

set +e
timeout 120 "${wine[@]}" "$child_exe" resources "$(winpath "$exe")" >"$work/resources" 2>"$work/resources.err"
status=$?
set -e
expect_status 0 "reading the resources" resources
expect_in resources "icon sizes: 256 128 64 48 32 16"
version=${HXD_TEST_VERSION:?}
for line in "fixed file version: $version.0" "fixed product version: $version.0" "ProductName: Halvix Desktop" \
  "FileDescription: Halvix Desktop" "CompanyName: Halvix" "FileVersion: $version" "ProductVersion: $version" \
  "OriginalFilename: halvix-desktop-windows.exe" "InternalName: halvix-desktop-windows" "LegalCopyright: Copyright (C) Halvix"; do
  expect_in resources "$line"
done
for part in 'level="asInvoker"' 'uiAccess="false"' '>PerMonitorV2, system</dpiAwareness>' '>true</dpiAware>' \
  '{35138b9a-5d96-4fbd-8e2d-a2440225f93a}' '{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}' \
  '{1f676c76-80e1-4239-95bb-83d0f6d0da78}' '{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}' \
  'name="Microsoft.Windows.Common-Controls" version="6.0.0.0"'; do
  expect_in resources "$part"
done

# The icon in the tree is the one the drawing script makes, byte for byte.
python3 "$(dirname "$0")/../../scripts/make-icon.py" "$work/app.ico" >/dev/null
cmp -s "$work/app.ico" "$(dirname "$0")/../../resources/windows/app.ico" || fail "resources/windows/app.ico differs from what scripts/make-icon.py draws"

run version "" --version
expect_status 0 "--version" version
expect_in version.out "halvix-desktop "
finish
