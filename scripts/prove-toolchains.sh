#!/usr/bin/env bash
# Builds and runs a tiny program with each toolchain the builds use, so that a missing
# piece fails here, at once and naming its package, rather than in a link far into the
# tests. A proof holds as long as the packages it rests on keep their versions: it is
# kept under ~/.cache and made again only when one of them (or this script) changes.
#   scripts/prove-toolchains.sh [--windows]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
windows=0
[[ ${1:-} == --windows ]] && windows=1

# The packages each proof rests on; their installed versions key the kept proof.
packages=(g++ libgcc-12-dev libstdc++-12-dev clang-19 libclang-rt-19-dev libfuzzer-19-dev)
((windows)) && packages+=(g++-mingw-w64-x86-64-posix lld wine64 nsis osslsigncode)
versions=$(dpkg-query -W -f='${Package} ${Version}\n' "${packages[@]}" 2>&1 || true)
key=$(printf '%s\n%s\n' "$versions" "$(sha256sum "$0")" | sha256sum | cut -c1-16)
kept=${XDG_CACHE_HOME:-$HOME/.cache}/halvix-desktop/toolchains-$key
[[ -f $kept ]] && exit 0

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# What every build needs of the language and library: C++23's std::expected, threads.
cat >"$work/tiny.cpp" <<'EOF'
#include <cstdio>
#include <expected>
#include <thread>
int main() {
  std::expected<int, int> value = 41;
  std::thread bump([&] { value = *value + 1; });
  bump.join();
  std::printf("%d\n", *value);
  return *value == 42 ? 0 : 1;
}
EOF
cat >"$work/fuzz.cpp" <<'EOF'
#include <cstddef>
#include <cstdint>
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t*, std::size_t) { return 0; }
EOF

failed=0
# prove <what> <package that provides it> <command...>: the command builds and runs a tiny program.
prove() {
  local what=$1 package=$2
  shift 2
  local out
  if ! out=$(cd "$work" && "$@" 2>&1); then
    printf 'setup: %s does not work (package %s): %s\n' "$what" "$package" "$(tail -n 3 <<<"$out")" >&2
    failed=1
  fi
}
std=(-std=c++23 -O1)
prove "the default C++ compiler" build-essential \
  sh -c "c++ ${std[*]} tiny.cpp -o plain && ./plain"
prove "ThreadSanitizer with g++" libgcc-12-dev \
  sh -c "g++ ${std[*]} -fsanitize=thread tiny.cpp -o tsan && ./tsan"
prove "AddressSanitizer and UndefinedBehaviorSanitizer with clang-19" libclang-rt-19-dev \
  sh -c "clang++-19 ${std[*]} -fsanitize=address,undefined,fuzzer-no-link tiny.cpp -o asan && ./asan"
prove "libFuzzer with clang-19" "libclang-rt-19-dev and libfuzzer-19-dev" \
  sh -c "clang++-19 ${std[*]} -fsanitize=fuzzer,address,undefined fuzz.cpp -o fuzz && ./fuzz -runs=10 2>/dev/null"
if ((windows)); then
  # The Windows build's own flags (cmake/mingw-w64-x86_64.cmake, cmake/dependencies.cmake):
  # static runtime, big objects, lld through the stand-in link driver.
  prove "the mingw-w64 cross-compiler with lld" "g++-mingw-w64-x86-64-posix and lld" \
    x86_64-w64-mingw32-g++-posix "${std[@]}" -Wa,-mbig-obj -static -static-libgcc -static-libstdc++ \
    "-B$root/cmake/lld-driver/" tiny.cpp -o tiny.exe
  # Through the tests' own Wine wrapper, in a prefix of its own that goes with the proof.
  [[ -f $work/tiny.exe ]] && prove "Wine running a Windows program" wine64 \
    sh -c "\"$root/tests/windows/wine-run.sh\" \"$work/wine\" tiny.exe | grep -q 42"
  # The installer's compiler, with the Unicode strings and the Chinese texts the installer uses.
  printf '%s\n' 'Unicode true' 'OutFile tiny-setup.exe' 'RequestExecutionLevel user' \
    'LoadLanguageFile "${NSISDIR}\\Contrib\\Language files\\SimpChinese.nlf"' 'Section' 'SectionEnd' >"$work/tiny.nsi"
  prove "makensis building an installer" nsis sh -c "makensis -V2 tiny.nsi && test -s tiny-setup.exe"
  [[ -f $work/tiny-setup.exe ]] && prove "osslsigncode reading a Windows program" osslsigncode \
    sh -c "osslsigncode verify -in tiny-setup.exe 2>&1 | grep -q 'No signature found'"
fi
((failed)) && exit 1
mkdir -p "$(dirname "$kept")"
printf '%s\n' "$versions" >"$kept"
