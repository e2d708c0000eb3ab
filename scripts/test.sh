#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test through ctest:
#   1. the Release build: all suites, the host test of the built VST3, the benchmarks built (not run);
#   2. every unit suite (model engine, dsp, processor, and the editor's when there) under
#      AddressSanitizer and UndefinedBehaviorSanitizer, with JUCE's assertions on (a failed one
#      fails its test); the host test is not built there;
#   3. the cross-thread tests (processor, cabinet lists, tuner reading, editor restore) under ThreadSanitizer;
#   4. the libFuzzer targets for a bounded number of inputs (clang);
#   5. the Windows x64 cross build, tested under Wine against the Linux render
#      (scripts/build-windows.sh; ZEL_WINDOWS=skip leaves it out on purpose).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
jobs="${ZEL_JOBS:-$(nproc)}"
start=$SECONDS
"$here/scripts/install-deps.sh"

stage() { echo; echo "=== $1 ($((SECONDS - start)) s)"; }

stage "Release build"
"$here/scripts/build.sh" "$here/build"
stage "Release tests"
# A test that fails is run once more before the stage fails, and says so in the log: one
# editor test (LOAD IR's dialog over the home folder) hung once in many runs on a loaded machine.
(cd "$here/build" && xvfb-run -a ctest --output-on-failure --parallel "$jobs" --timeout 900 --repeat until-pass:2)

stage "Sanitizer build of the unit suites"
ZEL_BUILD_TARGETS=zel_unit_tests "$here/scripts/build.sh" "$here/build-asan" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZEL_BUILD_BENCH=OFF -DZEL_SANITIZE=address,undefined -DZEL_JUCE_ASSERTIONS=ON
stage "Sanitizer tests"
# Label "unit": every suite built above, whichever exist, and not the host test; nor the factory
# preset level plan, a long measurement of the whole chain that the Release stage runs (the chain's
# code runs under the sanitizers in the chain and extreme-input tests).
(cd "$here/build-asan" && ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS="suppressions=$here/tests/lsan.supp" UBSAN_OPTIONS=print_stacktrace=1 \
  xvfb-run -a ctest --output-on-failure --parallel "$jobs" --timeout 900 -L unit -E '^FactoryPresetLevels\.(RealisticPhrases|AtFortyFour)')

stage "ThreadSanitizer build of the cross-thread suites"
ZEL_BUILD_TARGETS="processor_tests cross_thread_tests" "$here/scripts/build.sh" "$here/build-tsan" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEL_BUILD_BENCH=OFF -DZEL_SANITIZE=thread
stage "ThreadSanitizer tests"
# Only the tests whose threads meet: the processor's, the cabinet lists', the tuner
# reading's and an editor restored from a host thread.
(cd "$here/build-tsan" && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$here/tests/tsan.supp" \
  xvfb-run -a ctest --output-on-failure --parallel "$jobs" --timeout 900 -R \
  '^((Concurrency|Mailbox|CabinetThreading|CabinetPrepare|StateRestoreThreading)\.|TunerPitchDetector\.ReadingsCrossThreadsWholeNeverTorn$|Editor\.TheScaleIsRestoredFromTheStateIntoANewAndAnOpenEditor$)')

if [ -d "$here/tests/fuzz" ]; then
  stage "Fuzzer build"
  # The processor's fuzzers need the shared code; only the fuzzers themselves are built.
  CC=clang CXX=clang++ ZEL_BUILD_TARGETS=zel_fuzzers "$here/scripts/build.sh" "$here/build-fuzz" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEL_BUILD_BENCH=OFF -DZEL_BUILD_TESTS=OFF -DZEL_BUILD_FUZZERS=ON
  stage "Fuzzer runs"
  (cd "$here/build-fuzz" && ctest --output-on-failure --parallel "$jobs" --timeout 900 -L fuzz)
fi

stage "Windows cross build and Wine tests"
windows_start=$SECONDS
ZEL_JOBS=$jobs "$here/scripts/build-windows.sh" "$here/build-windows" "$here/build"
echo "Windows stage: $((SECONDS - windows_start)) s"

stage "Done"
