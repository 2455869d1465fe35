#!/usr/bin/env bash
# The test command: installs what is needed, builds, and runs every test, then the same tests under
# AddressSanitizer + UndefinedBehaviorSanitizer, the channel under ThreadSanitizer, then each fuzz target
# for a short bounded run.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
jobs=$(nproc)

# The code is kept formatted with clang-format 14 and the tree's .clang-format.
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  sources=$(git ls-files '*.h' '*.cpp')
else
  sources=$(find windows bench -name '*.h' -o -name '*.cpp')
fi
if ! echo "$sources" | xargs clang-format --dry-run --Werror 2>/tmp/tervalo-format.log; then
  head -n 40 /tmp/tervalo-format.log
  echo "some files are not formatted: run clang-format -i on them" >&2
  exit 1
fi

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTERVALO_WERROR=ON
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

if [ "${TERVALO_SKIP_SANITIZERS:-0}" != "1" ]; then
  cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTERVALO_SANITIZE=ON -DTERVALO_WERROR=ON
  cmake --build build-asan -j "$jobs"
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir build-asan --output-on-failure -j "$jobs"

  # ThreadSanitizer over the components whose threads share state: the channel and its pools, the
  # sockets, the crash library, the HTTP server, the thumbnail helpers, the service's request lanes, the
  # script bridge, the notification centre, the window stand-in and the modules whose promises are settled
  # on the threads that complete the service's replies, on their own workers or on the window's UI thread.
  tsan="platform/win32;platform/foundation;platform/testing;platform/package;platform/appservice;platform/winsock"
  tsan+=";platform/kestrin;platform/reactnative;service/text;service/network;service/crashlog;service/http"
  tsan+=";service/video;service/testing;service/control;service"
  tsan+=";modules/NotificationCenterService;platform/storage;platform/diagnostics;modules/ServiceRequestClient"
  tsan+=";modules/testing;modules/RNOrvelFFmpeg;modules/RNOrvelKestrin;modules/RNOrvelHttpServer"
  tsan+=";platform/netinfo;platform/threading;platform/nethttp;file-system/RNFS"
  tsan+=";platform/xaml;modules/RNOrvelKeyBoard;modules/RNOrvelApplicationService"
  cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTERVALO_TSAN=ON "-DTERVALO_ONLY_COMPONENTS=$tsan"
  cmake --build build-tsan -j "$jobs"
  TSAN_OPTIONS="halt_on_error=1 suppressions=$PWD/scripts/tsan-suppressions.txt" ctest --test-dir build-tsan --output-on-failure -j "$jobs"

  CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTERVALO_FUZZ=ON
  cmake --build build-fuzz -j "$jobs" --target tervalo_fuzzers
  # Each target starts from its seeds in the tree; a crash prints its whole report and leaves the input
  # that caused it in build-fuzz/artifacts/.
  mkdir -p build-fuzz/artifacts
  for fuzzer in build-fuzz/fuzz/*; do
    [ -x "$fuzzer" ] || continue
    name=$(basename "$fuzzer")
    corpus="build-fuzz/corpus/$name"
    mkdir -p "$corpus"
    seeds=$(find windows -type d -path "*/fuzz/seeds/$name" | head -n 1)
    echo "fuzzing $name for 20 s"
    log="build-fuzz/artifacts/$name.log"
    if ! "$fuzzer" -max_total_time=20 -rss_limit_mb=2048 -print_final_stats=0 \
         -artifact_prefix="build-fuzz/artifacts/$name-" "$corpus" ${seeds:+"$seeds"} >"$log" 2>&1; then
      cat "$log"
      echo "fuzz target $name failed; its input is in build-fuzz/artifacts/" >&2
      exit 1
    fi
    tail -n 2 "$log"
  done
fi

# Every step above stops the script on a failure, so reaching here means every test passed.
total=$(ctest --test-dir build -N | sed -n 's/^Total Tests: //p')
echo "tests: ${total} passed, 0 failed"
