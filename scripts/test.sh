#!/usr/bin/env bash
# The whole test suite from a fresh machine: installs what is missing, builds, and runs
# the unit and end-to-end tests, each benchmark once on a tiny input and the Linux
# package's tests, then the unit tests again under ASan+UBSan and under ThreadSanitizer,
# then the Windows executable's tests under Wine, and the checks again on the release
# build. The libFuzzer targets run over their committed corpora only (scripts/fuzz.sh
# fuzzes).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
HXD_WITH_BENCH=1 "$root/scripts/setup.sh"

HXD_BENCH=ON "$root/scripts/build.sh" release
(cd "$root/build/release" && ctest --output-on-failure -L unit)
(cd "$root/build/release" && ctest --output-on-failure -L e2e)
# Each benchmark once on a tiny input, so that one that no longer builds or runs fails here.
(cd "$root/build/release" && ctest --output-on-failure -L bench)
# The Linux executable as it is published, and the Debian package made of it installed,
# started and removed again as a user would.
(cd "$root/build/release" && ctest --output-on-failure -L package)
bash "$root/tests/package/install_test.sh" "$("$root/scripts/package-deb.sh")"

HXD_BUILD_TARGETS=hxd_unit_tests "$root/scripts/build.sh" asan
(cd "$root/build/asan" && ASAN_OPTIONS=detect_leaks=0 ctest --output-on-failure -L unit)

# The unit tests again under ThreadSanitizer: a report fails the test that caused it.
HXD_BUILD_TARGETS=hxd_unit_tests "$root/scripts/build.sh" tsan
(cd "$root/build/tsan" && ctest --output-on-failure -L unit)

"$root/scripts/build.sh" fuzz
(cd "$root/build/fuzz" && ctest --output-on-failure -L fuzz)

# The Windows product, cross-built; its whole-session test reuses the Linux build's
# test web desktop.
"$root/scripts/build-windows.sh"
(cd "$root/build/windows" && ctest --output-on-failure -L windows)
# The build that is published, optimised and stripped, is checked for the same shape
# and runs a whole session and an update of itself like the tested one. It is built
# here with a throwaway update key, whose private half signs the update it installs;
# a published build is made with the publisher's key (see README).
keys="$root/build/release-test-update-key"
[[ -f $keys/private.pem ]] || "$root/scripts/make-update-key.sh" "$keys" >/dev/null
HXD_UPDATE_PUBLIC_KEY_FILE="$keys/public.pem" "$root/scripts/build-windows.sh" release
for check in product session settings_update; do
  HXD_TEST_SUPPORT_DIR="$root/tests/support" HXD_TEST_DESKTOP="$root/build/release/hxd-test-desktop" \
    HXD_TEST_UPDATE_PRIVATE_KEY="$keys/private.pem" \
    bash "$root/tests/windows/${check}_test.sh" "$root/build/windows-release/halvix-desktop-windows.exe" \
    "$root/build/windows/tests/hxd_win_child.exe" "$root/tests/windows/wine-run.sh" "$root/build/windows/wineprefix"
done
