#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test:
#   1. the normal build with all unit, integration, UI and end-to-end tests;
#   2. a ThreadSanitizer build of the threaded engine modules and their tests;
#   3. an ASan/UBSan build of the local service and its tests;
#   4. the fuzz targets for a short run under ASan/UBSan (clang);
#   5. the Debian packages of the normal build: contents, lintian, and a real
#      install into a throwaway Debian 12 root (scripts/package_test.sh).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
jobs="${VELTO_JOBS:-$(nproc)}"

"$root/scripts/install_deps.sh"

# Runs ctest in a build folder. Tests that play real-time audio through
# PulseAudio can glitch once on a heavily loaded machine, so failed tests get
# one more run; a test that fails twice fails the script, and every retry is
# printed.
run_ctest() {
  local dir="$1"
  shift
  if (cd "$dir" && ctest --output-on-failure --timeout 600 -j "$jobs" "$@"); then
    return 0
  fi
  echo "== retrying the failed tests once"
  (cd "$dir" && ctest --output-on-failure --timeout 600 --rerun-failed "$@")
}

echo "== build (RelWithDebInfo)"
"$root/scripts/build.sh" "$root/build-test"
echo "== tests"
run_ctest "$root/build-test"

echo "== ThreadSanitizer build"
"$root/scripts/build.sh" "$root/build-tsan" -DVELTO_TSAN=ON -DCMAKE_BUILD_TYPE=Debug
echo "== ThreadSanitizer tests"
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" run_ctest "$root/build-tsan"

echo "== AddressSanitizer/UBSan build of the local service"
"$root/scripts/build.sh" "$root/build-asan" -DVELTO_ASAN=ON -DVELTO_BUILD_UI=OFF -DVELTO_BUILD_BENCH=OFF
echo "== AddressSanitizer/UBSan tests of the local service"
# The tests start velto-server as a child process: its sanitizer reports go to
# its own log, kept in this folder and searched afterwards.
service_logs="$root/build-asan/service-logs"
rm -rf "$service_logs"
mkdir -p "$service_logs"
TMPDIR="$service_logs" VELTO_SERVICE_KEEP=1 UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1" \
  run_ctest "$root/build-asan" -L service
if grep -rl -e "ERROR: AddressSanitizer" -e "ERROR: LeakSanitizer" -e "runtime error:" "$service_logs"; then
  echo "velto-server reported a sanitizer error in the logs listed above" >&2
  exit 1
fi

echo "== fuzz build (clang, ASan/UBSan)"
"$root/scripts/build.sh" "$root/build-fuzz" -DVELTO_BUILD_FUZZ=ON -DVELTO_BUILD_UI=OFF \
  -DVELTO_BUILD_SERVER=OFF -DVELTO_BUILD_TESTS=OFF -DVELTO_BUILD_BENCH=OFF \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14
echo "== fuzz runs"
(cd "$root/build-fuzz" && ctest --output-on-failure --timeout 600 -j "$jobs" -L fuzz)

echo "== Debian packages (contents, lintian, the unit, a throwaway Debian 12 root)"
"$root/scripts/package_test.sh" "$root/build-test"
