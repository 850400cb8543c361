#!/usr/bin/env bash
# Error texts on a Chinese Windows: the system words its errors in Chinese, and the
# client must pass them on as UTF-8 like all its text, not in the local code page
# (GBK), which shows as garbage in the console and in message boxes. Wine gives a
# program Chinese system texts and the GBK code page under a Chinese locale.
source "$(dirname "$0")/lib.sh"

set +e
LANG=zh_CN.UTF-8 LC_ALL=zh_CN.UTF-8 timeout 120 "${wine[@]}" "$child_exe" error-texts 3 >"$work/texts" 2>"$work/texts.err"
status=$?
set -e
expect_status 0 "the error texts" texts
iconv -f UTF-8 -t UTF-8 "$work/texts" >/dev/null 2>&1 || fail "not UTF-8: $(od -c "$work/texts" | head -5)"
mapfile -t lines <"$work/texts"
chinese() { LC_ALL=C grep -q $'[\x80-\xff]' <<<"$1"; }
system=${lines[0]:-}
chinese "$system" || fail "Wine gave no Chinese text under a Chinese locale: '$system'"
[[ ${lines[1]:-} == "$system" ]] || fail "standard error code: '${lines[1]:-}', wanted '$system'"
[[ ${lines[2]:-} == "$system" ]] || fail "Boost error code: '${lines[2]:-}', wanted '$system'"
[[ ${lines[3]:-} == "rename Z:/no/such/dir/a Z:/no/such/dir/b: $system" ]] || fail "rename failure: '${lines[3]:-}'"
finish
