#!/usr/bin/env bash
# The per-user installer (HXD_TEST_INSTALLER, built from this executable): a silent
# install puts the program into the user's own programs folder, without elevation, with
# its Start menu shortcut and its entry among the user's installed programs, and the
# installed program runs, updates itself from a loopback release tree (the entry then
# showing the new version) and restarts; the
# silent uninstall then removes all of that and leaves the user's profile, unless
# /RESETPROFILE asks for it to be cleared through the client's reset.
# It works in the shared prefix, whose user's default profile it clears: it runs alone.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/session_lib.sh"
source "$(dirname "$0")/update_lib.sh"
installer=${HXD_TEST_INSTALLER:-}
[[ -f $installer ]] || { echo "no installer (HXD_TEST_INSTALLER): '$installer'" >&2; exit 1; }
version=${HXD_TEST_VERSION:?}

prefix=${wine[1]}
user=$(find "$prefix/drive_c/users" -mindepth 1 -maxdepth 1 -type d ! -name Public -printf '%f\n' | head -1)
home="$prefix/drive_c/users/$user"
programs="$home/AppData/Local/Programs/Halvix Desktop"
win_programs="C:\\users\\$user\\AppData\\Local\\Programs\\Halvix Desktop"
shortcut="$home/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Halvix Desktop.lnk"
key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\HalvixDesktop'
profile="$home/.halvix-desktop"

# wine_run <name> <program> <arguments...>: as run, for any program.
wine_run() {
  local name=$1
  shift
  set +e
  timeout 120 "${wine[@]}" "$@" </dev/null >"$work/$name.out" 2>"$work/$name.err"
  status=$?
  set -e
}
# The silent uninstaller hands over to a copy of itself outside the folder and returns.
uninstall() {
  wine_run "$1" "$programs/uninstall.exe" "${@:2}"
  expect_status 0 "$1" "$1"
  local _
  for _ in $(seq 300); do
    [[ -e $programs ]] || return 0
    sleep 0.1
  done
   fail "$1: the program folder is still there: $(ls -A "$programs")"
}
make_profile() {
  rm -rf "$profile"
  mkdir -p "$profile/Default"
  echo '{"url":"http://127.0.0.1:8081"}' >"$profile/config.json"
}

# What an earlier, interrupted run left would pass for this one's work.
rm -rf "$programs" "$shortcut"
"${wine[@]}" reg delete "$key" /f >/dev/null 2>&1 || true
make_profile

# The installer's own version information, as Explorer shows it before it runs.
wine_run installer_resources "$child_exe" resources "$(winpath "$installer")"
for line in "fixed product version: $version.0" "ProductName: Halvix Desktop" "CompanyName: Halvix" \
  "ProductVersion: $version" "FileVersion: $version" "OriginalFilename: halvix-desktop-setup.exe"; do
  expect_in installer_resources.out "$line"
done

wine_run install "$installer" /S
expect_status 0 "the silent install" install
cmp -s "$programs/halvix-desktop-windows.exe" "$exe" || fail "the installed program is not the built one"
[[ -f $programs/uninstall.exe ]] || fail "no uninstaller in $programs: $(ls -A "$programs" 2>&1)"
[[ -f $shortcut ]] || fail "no Start menu shortcut"
[[ -f $shortcut ]] && { strings "$shortcut"; strings -el "$shortcut"; } >"$work/shortcut"
expect_in shortcut "$win_programs\\halvix-desktop-windows.exe"

wine_run entry reg query "$key"
expect_status 0 "the uninstall entry" entry
for value in "DisplayName    REG_SZ    Halvix Desktop" "DisplayVersion    REG_SZ    $version" \
  "Publisher    REG_SZ    Halvix" "DisplayIcon    REG_SZ    $win_programs\\halvix-desktop-windows.exe,0" \
  "InstallLocation    REG_SZ    $win_programs"$'\r' "UninstallString    REG_SZ    \"$win_programs\\uninstall.exe\""$'\r' \
  "QuietUninstallString    REG_SZ    \"$win_programs\\uninstall.exe\" /S"$'\r' \
  "NoModify    REG_DWORD    0x1" "NoRepair    REG_DWORD    0x1"; do
  expect_in entry.out "$value"
done
# In KiB, as the installed programs list shows it: the program is a few MiB.
size=$(sed -n 's/^ *EstimatedSize *REG_DWORD *0x\([0-9a-f]*\).*/\1/p' "$work/entry.out")
kib=$(($(stat -c %s "$exe") / 1024))
[[ -n $size ]] && (($((16#$size)) >= kib && $((16#$size)) < kib + 1024)) ||
  fail "EstimatedSize is 0x$size KiB for a program of $kib KiB"

wine_run installed_version "$programs/halvix-desktop-windows.exe" --version
expect_status 0 "the installed program's --version" installed_version
expect_in installed_version.out "halvix-desktop $version"

# The installed copy is no development build: it replaces itself in its folder.
serve_update_tree
sign_newer_release
start_updatable_client "$programs/halvix-desktop-windows.exe"
update_and_restart "$programs/halvix-desktop-windows.exe"
# The user's list of installed programs shows the version it updated itself to.
wine_run entry_updated reg query "$key" /v DisplayVersion
expect_status 0 "the updated uninstall entry" entry_updated
expect_in entry_updated.out "DisplayVersion    REG_SZ    $newer"

uninstall keep_profile /S
[[ ! -e $shortcut ]] || fail "the uninstall left the Start menu shortcut"
wine_run entry_gone reg query "$key"
[[ $status != 0 ]] || fail "the uninstall left the uninstall entry: $(cat "$work/entry_gone.out")"
[[ -f $profile/config.json && -d $profile/Default ]] || fail "the uninstall touched the profile"

wine_run reinstall "$installer" /S
expect_status 0 "installing again" reinstall
uninstall reset_profile /S /RESETPROFILE
[[ -d $profile && -z $(ls -A "$profile") ]] || fail "/RESETPROFILE left the profile: $(ls -A "$profile" 2>&1)"
finish
