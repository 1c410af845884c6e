#!/usr/bin/env bash
# Builds the client and its tests with GCC's sanitizers in a folder of its own
# and runs the suite there. A report fails the test it came from.
#
#   bash scripts/sanitize.sh                 AddressSanitizer + UBSan, build-asan, every test
#   bash scripts/sanitize.sh thread          ThreadSanitizer, build-tsan, the media, image and call tests
#   bash scripts/sanitize.sh thread -R tst_call_media     ctest's own arguments after the kind
#
# Suppressions live in scripts/sanitize/, each entry with why, beside
# ThreadSanitizer's report filter (tsan-reports.cpp).
set -euo pipefail
cd "$(dirname "$0")/.."

kind=address,undefined
if [[ ${1:-} == thread || ${1:-} == address,undefined ]]; then
  kind=$1
  shift
fi
folder=build-asan
[[ $kind == thread ]] && folder=build-tsan
jobs=${ZELK_SANITIZE_JOBS:-3}
supp=$PWD/scripts/sanitize

bash scripts/install-deps.sh
cmake -S . -B "$folder" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZELK_SANITIZE="$kind" \
  -DZELK_BUILD_BENCH=OFF -DZELK_FULL_DEBUG_INFO=OFF
logs=$PWD/$folder/sanitizer-logs
rm -rf "$logs"
mkdir -p "$logs"

if [[ $kind == thread ]]; then
  # The tests whose threads meet ours: webrtcbin's streaming threads, the
  # image threads of QML and of the picture cache, and the media server.
  targets=(zelk_tests_calls zelk_tests_calls_on_demand zelk_tests_platform zelk_tests_ui zelk_tests_viewers
    zelk_tests_viewers_on_first_use zelk_tests_message zelk_tests_road zelk_media_engine)
  cmake --build "$folder" --parallel "$jobs" --target "${targets[@]}"
  # The switchboard is the server's call logic alone; the chat's video frames
  # live in the chat tests, not built here.
  selection=(-R '^tst_(call_|media_|audio_devices|peer_connection|signal_codec|thread_handover|image_|viewer|video_|message_views|road$)'
    -E '^tst_(call_switchboard|video_frames)$')
  # GStreamer forks its plugin scanner from a process that already has
  # threads; the child only execs, which the runtime would refuse by default.
  # The longest history the runtime keeps (4M accesses a thread) leaves the
  # fewest races with a forgotten side, which the report filter cannot tell.
  export ZELK_TSAN_FILTER_LOG=$logs/forgotten.log
  export TSAN_OPTIONS="suppressions=$supp/tsan.supp exitcode=66 second_deadlock_stack=1 report_signal_unsafe=0 die_after_fork=0 history_size=7"
else
  cmake --build "$folder" --parallel "$jobs"
  selection=()
  # Qt and GLib load libraries that were not built with the runtime first.
  # GCC 12's runtime takes a dynamic TLS block that happens to sit 16 bytes
  # into a page for one with a pre-2.25 glibc header and reads the two words
  # before it: the leak check's thread tracer then dies on SIGSEGV ("Tracer
  # caught signal 11") at exit, in the tests with many threads (GL, sound).
  # Without the interception the tracer reads the threads' TLS as glibc
  # lays it out.
  # Qt, GLib, GStreamer and OpenSSL keep no frame pointers: the fast unwinder
  # stops inside them, and a leak's stack could not tell whose it was. The
  # exact unwinder doubles the run's time and lets each suppression name the
  # library's own function.
  export ASAN_OPTIONS="detect_leaks=1 exitcode=66 strict_init_order=1 check_initialization_order=1 verify_asan_link_order=0 intercept_tls_get_addr=0 fast_unwind_on_malloc=0 malloc_context_size=24"
  export LSAN_OPTIONS="suppressions=$supp/lsan.supp print_suppressions=0"
  export UBSAN_OPTIONS="suppressions=$supp/ubsan.supp print_stacktrace=1 halt_on_error=1 exitcode=66"
fi

# QtTest's own limit on one test function (5 minutes) grows with ctest's.
export QTEST_FUNCTION_TIMEOUT=900000

status=0
run() { # the log's name, then ctest's arguments
  local log=$1
  shift
  # Instrumented code runs a few times slower: the tests' own waits stay, the
  # time-out grows. Without a session bus, libdbus starts one on first use by
  # forking from a process that already has threads, and the child, which
  # can inherit the runtime's allocator lock taken, hangs before its exec:
  # the run brings a bus of its own.
  dbus-run-session -- ctest --test-dir "$folder" --output-on-failure --parallel "$jobs" --timeout 900 \
    --output-log "$logs/$log" "$@" || status=$?
}
if [[ $kind == thread ]]; then
  run ctest.log "${selection[@]}" "$@"
else
  # The OpenGL tests draw through Mesa's llvmpipe, which hands the unwind
  # tables of the code it compiles to libgcc; libgcc sorts them with an
  # allocation while it holds its lock, and the exact unwinder, run inside
  # that allocation, waits for the same lock: the render thread hangs for
  # good. Those tests take their stacks from frame pointers instead, which
  # stop at the first frame inside Qt: a leak there could not be told from
  # one of ours, so they check memory errors and undefined behaviour only.
  # Each of them also runs under the software renderer, leaks checked.
  mapfile -t names < <(ctest --test-dir "$folder" -N "$@" | sed -n 's/^ *Test *#[0-9]*: //p')
  gl=()
  rest=()
  for name in "${names[@]}"; do
    if [[ $name == *_opengl ]]; then gl+=("$name"); else rest+=("$name"); fi
  done
  only() { local IFS='|'; echo "^($*)\$"; }
  if ((${#rest[@]})); then run ctest.log "$@" -R "$(only "${rest[@]}")"; fi
  if ((${#gl[@]})); then
    fast=${ASAN_OPTIONS/fast_unwind_on_malloc=0/fast_unwind_on_malloc=1}
    ASAN_OPTIONS=${fast/detect_leaks=1/detect_leaks=0} \
      run ctest-opengl.log "$@" -R "$(only "${gl[@]}")"
  fi
fi

echo
echo "Sanitizer reports by kind ($logs):"
summary=$(bash scripts/sanitize/summary.sh "$logs"/ctest*.log)
echo "$summary"
# A report from a child process fails no test by itself: the run fails.
if [[ $summary != "  none" && $status == 0 ]]; then
  status=1
fi
exit "$status"
