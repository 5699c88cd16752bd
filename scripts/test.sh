#!/usr/bin/env bash
# Sets up, builds and runs every test, then builds the suites that handle
# outside input and memory directly with the address and undefined-behaviour
# sanitizers and runs them again, and the suites that run code on several
# threads with the thread sanitizer.
#   scripts/test.sh
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)

"$here/scripts/setup.sh" "$here/build" RelWithDebInfo
# PoCL can abort at process exit ("Failed to create kernel compiler pass
# inline-kernels") after a case has passed, depending on what its kernel cache
# holds; a failed case is therefore run once more, and fails only if it fails
# again.
VELMORA_ROOT="$here/build/test-root" POCL_CACHE_DIR="$here/build/pocl-cache" \
  ctest --test-dir "$here/build" --output-on-failure -j"$jobs" --repeat until-pass:2

if [ "${VELMORA_SKIP_SANITIZE:-0}" != 1 ]; then
  # The kernel-library and renderer suites run PoCL-compiled kernels whose
  # time under the sanitizers would dominate CI; their host code is covered
  # through the GPU-layer and resource suites below.
  sanitized=(velmora_math_tests velmora_logging_tests velmora_colorscience_tests
             velmora_platform_paths_tests velmora_resource_file_tests velmora_camerapack_tests
             velmora_testdata_tests velmora_gpu_tests velmora_platform_metal_tests
             velmora_resources_tests velmora_render_resource_tests velmora_load_resources_tests
             velmora_log_rotation_tests velmora_platform_dispatch_tests velmora_platform_user_defaults_tests
             velmora_utilities_tests velmora_download_info_tests velmora_download_tests velmora_render_shell_tests
             velmora_platform_xpc_tests velmora_helper_log_tests velmora_helper_moves_tests
             velmora_shell_tests velmora_camera_list_tests velmora_cube_lut_tests velmora_windows_tests velmora_ui_windows_tests
             velmora_drawbot_tests velmora_adobeui_tests velmora_curve_slots_tests velmora_ui_tests
             velmora_camera_selector_tests velmora_panel_controls_tests velmora_utility_launch_tests
             velmora_download_window_tests)
  VELMORA_CMAKE_ARGS="-DVELMORA_SANITIZE=ON -DVELMORA_BUILD_BENCH=OFF" \
  VELMORA_BUILD_TARGETS="${sanitized[*]} velmora_demo" \
    "$here/scripts/setup.sh" "$here/build-asan" Debug
  labels="^($(IFS='|'; echo "${sanitized[*]}"))\$"
  # With a warm kernel cache PoCL aborts at exit of this one sanitizer process
  # ("Failed to create kernel compiler pass inline-kernels"), after the case
  # itself has passed; the case runs in the main build.
  asan_excluded='^OpenClLaunch\.ArgumentsTakeTheirOpenClSizesAndWholeGroupsCoverTheGrid$'
  # PoCL's runtime keeps allocations until exit by design; leaks in our own
  # code are looked for with valgrind/LeakSanitizer runs outside CI.
  # A cold kernel cache filled by several processes at once can make PoCL fail
  # one program build without a log; such a case is run once more, as above.
  ASAN_OPTIONS=detect_leaks=0 VELMORA_ROOT="$here/build-asan/test-root" POCL_CACHE_DIR="$here/build-asan/pocl-cache" \
    ctest --test-dir "$here/build-asan" --output-on-failure -j"$jobs" -L "$labels" \
      -E "$asan_excluded" --repeat until-pass:2
fi

if [ "${VELMORA_SKIP_TSAN:-0}" != 1 ]; then
  # The code that runs on several threads, built with the thread sanitizer,
  # so a dropped lock fails the run every time instead of now and then: the
  # renderer's device-object cache, the resource manager, the debug log and
  # the log rotation, the dispatch queues, and the helper with its client
  # (its service loop and workers, its moves and its log).
  threaded=(velmora_render_tests velmora_resources_tests velmora_logging_tests velmora_log_rotation_tests
            velmora_platform_dispatch_tests velmora_helper_log_tests velmora_helper_moves_tests
            velmora_helper_client_tests velmora_helper_process_tests)
  VELMORA_CMAKE_ARGS="-DVELMORA_TSAN=ON -DVELMORA_BUILD_BENCH=OFF" \
  VELMORA_BUILD_TARGETS="${threaded[*]}" \
    "$here/scripts/setup.sh" "$here/build-tsan" Debug
  export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"
  # Every suite but the renderer's; the helper's self-containment case is the
  # release build's to check, as this one links the sanitizer's runtime, and
  # the flood of 40,000 requests through the whole helper measures the log's
  # size, not its threads (those are HelperLog's cases), and outlasts its
  # clients' time under the sanitizer; so do the whole helper's growing
  # source and its tens of thousands of left sources, whose removal and stop
  # are HelperMoves' cases here.
  labels="^($(IFS='|'; echo "${threaded[*]:1}"))\$"
  VELMORA_ROOT="$here/build-tsan/test-root" POCL_CACHE_DIR="$here/build-tsan/pocl-cache" \
    ctest --test-dir "$here/build-tsan" --output-on-failure -j"$jobs" -L "$labels" \
      -E '^HelperProcess\.(TheInstalledHelperIsSelfContainedAndCarriesThePinnedDigest|AFloodOfLongRequestsKeepsTheLogWithinItsBounds|AGrowingSourceHoldsNeitherAnotherUsersMoveNorTheHelpersStop|TensOfThousandsOfLeftSourcesHoldNoStartAndPushNoLineOut)$'
  # Of the renderer's suite only the device objects' cases: the others run
  # PoCL-compiled kernels on one thread, whose time under the sanitizer would
  # dominate CI. PoCL may abort at exit after a passed case (above), so a
  # failed case runs once more; a race is reported on every run.
  VELMORA_ROOT="$here/build-tsan/test-root" POCL_CACHE_DIR="$here/build-tsan/pocl-cache" \
    ctest --test-dir "$here/build-tsan" --output-on-failure -j"$jobs" -L '^velmora_render_tests$' \
      -R '^RendererDeviceObjects\.' --repeat until-pass:2
fi
