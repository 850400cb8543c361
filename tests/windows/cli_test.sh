#!/usr/bin/env bash
# The executable's command line: version, help, a flag it does not know.
# HXD_TEST_VERSION: the version the build carries.
source "$(dirname "$0")/lib.sh"
: "${HXD_TEST_VERSION:?}"

home_profile="${wine[-1]}/drive_c/users/$(id -un)/.halvix-desktop"
# Other tests of the shared prefix may have left the default profile: what counts is that
# this run changes nothing there.
profile_state() { if [[ -e $home_profile ]]; then ls -laR --time-style=full-iso "$home_profile"; else echo absent; fi; }
before=$(profile_state)
run version "" --version
expect_status 0 "--version" version
[[ $(cat "$work/version.out") == "halvix-desktop $HXD_TEST_VERSION" ]] || fail "version line: $(cat "$work/version.out")"
[[ $(profile_state) == "$before" ]] || fail "--version created or changed $home_profile"

run version2 "" -version
expect_status 0 "-version" version2
expect_in version2.out "halvix-desktop $HXD_TEST_VERSION"

run badflag "" --no-such-flag
expect_status 2 "an unknown flag" badflag
expect_in badflag.err "no-such-flag"
expect_in badflag.err "专用用户数据目录（默认 ~/.halvix-desktop，登录态持久化于此）"

run help "" -h
expect_status 0 "-h" help
expect_in help.err "打印版本号并退出"

finish
