#!/usr/bin/env bash
# The Linux executable as it is published and packaged: it needs no shared library that
# a desktop machine may lack, and, when built split, carries no debug information but
# names the file beside it that holds it.
#   executable_test.sh EXECUTABLE SPLIT(0|1)
set -euo pipefail
exe=$1
split=$2
status=0
fail() {
  echo "FAIL: $*" >&2
  status=1
}

# Boost and the like come only with development packages of one distribution release.
allowed='^(ld-linux-x86-64\.so\.2|libc\.so\.6|libm\.so\.6|libstdc\+\+\.so\.6|libgcc_s\.so\.1|libcurl\.so\.4|libssl\.so\.3|libcrypto\.so\.3)$'
needed=$(readelf -d "$exe" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p')
[[ -n $needed ]] || fail "readelf lists no needed library of $exe"
echo "needed: $(echo $needed)"
for lib in $needed; do
  [[ $lib =~ $allowed ]] || fail "$exe needs $lib, which is not on the allowed list"
done

if [[ $split == 1 ]]; then
  sections=$(readelf -S -W "$exe")
  if grep -q '\.debug_info' <<<"$sections"; then fail "$exe still carries debug information"; fi
  if grep -q '\.symtab' <<<"$sections"; then fail "$exe still carries its symbol table"; fi
  link=$(readelf -p .gnu_debuglink "$exe" 2>/dev/null | sed -n 's/^ *\[ *0\] *//p')
  [[ $link == "$(basename "$exe").debug" ]] || fail "the debug link of $exe names '$link'"
  # Read whole first: grep -q leaving early would end readelf by SIGPIPE, a failure under pipefail.
  debugSections=$(readelf -S -W "$exe.debug" 2>/dev/null)
  grep -q '\.debug_info' <<<"$debugSections" || fail "$exe.debug holds no debug information"
fi
exit $status
