# ge_frame: a translated guest that draws one frame through display lists
# (guest/programs/ge_frame). Its test executable runs once per raster pool
# size, since the pool is sized once per process; each run writes its frame
# as build/tests/e2e/ge_frame/frame_threads<N>.ppm and compares it with the
# reviewed golden tests/e2e/golden/ge_frame.ppm.
e2e_guest(ge_frame UNITS 4 SOURCES
  ${CMAKE_SOURCE_DIR}/guest/programs/ge_frame/ge_frame.c
  ${CMAKE_SOURCE_DIR}/guest/programs/ge_frame/ge_frame_imports.S)
get_target_property(ge_frame_module guest_ge_frame GUEST_MODULE)
find_package(nlohmann_json 3.11 REQUIRED)
function(ge_frame_test_executable name)
  add_executable(${name} ge_frame_test.cpp ${ARGN})
  target_link_libraries(${name} PRIVATE e2e_ge_frame keep_vulkan_driver_loaded diagnostics host ge gpu hle
    nlohmann_json::nlohmann_json GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    GE_FRAME_MODULE="${ge_frame_module}"
    GE_FRAME_OUTPUT_DIR="${CMAKE_CURRENT_BINARY_DIR}/ge_frame"
    GE_FRAME_GOLDEN="${CMAKE_CURRENT_SOURCE_DIR}/golden/ge_frame.ppm"
    GE_FRAME_HD_GOLDEN="${CMAKE_CURRENT_SOURCE_DIR}/golden/ge_frame_hd.ppm")
endfunction()
ge_frame_test_executable(ge_frame_tests)
foreach(threads IN ITEMS 1 16)
  add_test(NAME ge_frame_threads_${threads} COMMAND ge_frame_tests)
  set_tests_properties(ge_frame_threads_${threads} PROPERTIES ENVIRONMENT "TERVALO_RASTER_THREADS=${threads}")
endforeach()
# The same frame from the asynchronous worker, and with the HD capture on
# (which also draws the 1280 x 720 surface; the golden HD frame was reviewed
# like the native one).
add_test(NAME ge_frame_async COMMAND ge_frame_tests)
set_tests_properties(ge_frame_async PROPERTIES ENVIRONMENT "TERVALO_RASTER_THREADS=16;TERVALO_GE_ASYNC=1;GE_FRAME_RUN=async")
add_test(NAME ge_frame_hd COMMAND ge_frame_tests)
set_tests_properties(ge_frame_hd PROPERTIES ENVIRONMENT "TERVALO_RASTER_THREADS=16;KESTRIN_HD_CAPTURE=1;GE_FRAME_RUN=hd_native")
# The guest's triangle B replaced by a test-built cube through the
# replacement-model link (only the cube test: the frame is no longer golden).
add_test(NAME ge_frame_cube COMMAND ge_frame_tests --gtest_filter=GeFrame.ReplacementCubeShowsWhereTheProjectionPutsIt)
set_tests_properties(ge_frame_cube PROPERTIES ENVIRONMENT "TERVALO_RASTER_THREADS=16;GE_FRAME_CUBE=1;GE_FRAME_RUN=cube")
# The render report and the texture-inspect probe of the HD run's frame.
add_test(NAME ge_frame_render_report COMMAND ge_frame_tests)
set_tests_properties(ge_frame_render_report PROPERTIES ENVIRONMENT
  "TERVALO_RASTER_THREADS=16;KESTRIN_HD_CAPTURE=1;GE_FRAME_RUN=render_report;KESTRIN_RENDER_REPORT=${CMAKE_CURRENT_BINARY_DIR}/ge_frame/render_report.jsonl")
# The material audit's report of the frame, from the emulation thread and
# from the asynchronous worker.
foreach(run material_audit material_audit_async)
  set(run_env TERVALO_RASTER_THREADS=16 GE_FRAME_RUN=${run}
      KESTRIN_MATERIAL_AUDIT=${CMAKE_CURRENT_BINARY_DIR}/ge_frame/${run}.json)
  if(run STREQUAL "material_audit_async")
    list(APPEND run_env TERVALO_GE_ASYNC=1)
  endif()
  add_test(NAME ge_frame_${run} COMMAND ge_frame_tests)
  set_tests_properties(ge_frame_${run} PROPERTIES ENVIRONMENT "${run_env}")
endforeach()
# The asynchronous audit run again with ThreadSanitizer: the test and the
# audit are compiled into the executable with the sanitizer on, so the
# worker's draws and the emulation thread's report are checked against each
# other (the libraries below stay uninstrumented). The sanitized build uses
# AddressSanitizer, which cannot be combined with it.
if(NOT KESTRIN_SANITIZE AND NOT WIN32)
  ge_frame_test_executable(ge_frame_tsan_tests ${CMAKE_SOURCE_DIR}/diagnostics/material_audit.cpp)
  target_compile_options(ge_frame_tsan_tests PRIVATE -fsanitize=thread -g -O1 -fno-omit-frame-pointer)
  target_link_options(ge_frame_tsan_tests PRIVATE -fsanitize=thread)
  target_include_directories(ge_frame_tsan_tests PRIVATE ${CMAKE_SOURCE_DIR})
  add_test(NAME ge_frame_material_audit_thread_sanitizer COMMAND ge_frame_tsan_tests)
  set_tests_properties(ge_frame_material_audit_thread_sanitizer PROPERTIES ENVIRONMENT
    "TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1;TERVALO_RASTER_THREADS=16;TERVALO_GE_ASYNC=1;GE_FRAME_RUN=material_audit_tsan;KESTRIN_MATERIAL_AUDIT=${CMAKE_CURRENT_BINARY_DIR}/ge_frame/material_audit_tsan.json"
    TIMEOUT 300)
endif()
# The HD surface shown in the window, as the program binds the window's links.
add_test(NAME ge_frame_hd_present COMMAND ge_frame_tests)
set_tests_properties(ge_frame_hd_present PROPERTIES ENVIRONMENT
  "TERVALO_RASTER_THREADS=16;KESTRIN_HD_CAPTURE=1;KESTRIN_HD_PRESENT=1;TERVALO_WINDOW=1;SDL_VIDEODRIVER=dummy;SDL_AUDIODRIVER=dummy;GE_FRAME_RUN=hd_present")
# The same frame drawn by the Vulkan renderer on Mesa's software driver,
# read back from it: through the CPU-transform road, through the
# hardware-transform road (also from the asynchronous worker), and with the
# hardware road's vertices decoded on the raster pool, whose frame must
# equal the serial decode's byte for byte.
set(ge_frame_vulkan_env ${KESTRIN_LAVAPIPE_ENV} GE_FRAME_BACKEND=vulkan
    TERVALO_GE_GPU_SKIP_SOFTWARE_RASTER=1 TERVALO_RASTER_THREADS=16)
foreach(run cpu_road hw_road hw_async hw_pooled)
  set(run_env ${ge_frame_vulkan_env} GE_FRAME_RUN=vulkan_${run})
  if(run STREQUAL "cpu_road")
    list(APPEND run_env TERVALO_GE_GPU_HW_TRANSFORM=0)
  else()
    list(APPEND run_env TERVALO_GE_GPU_HW_TRANSFORM=1)
  endif()
  if(run STREQUAL "hw_async")
    list(APPEND run_env TERVALO_GE_ASYNC=1)
  elseif(run STREQUAL "hw_pooled")
    list(APPEND run_env TERVALO_GE_PARALLEL_VERTEX_DECODE=1 TERVALO_GE_PARALLEL_VERTEX_THRESHOLD=1)
  endif()
  add_test(NAME ge_frame_vulkan_${run} COMMAND ge_frame_tests)
  set_tests_properties(ge_frame_vulkan_${run} PROPERTIES ENVIRONMENT "${run_env}"
    FIXTURES_SETUP ge_frame_vulkan_${run} TIMEOUT 120)
endforeach()
foreach(run hw_async hw_pooled)
  add_test(NAME ge_frame_vulkan_${run}_equals_serial
           COMMAND ${CMAKE_COMMAND} -E compare_files
                   ${CMAKE_CURRENT_BINARY_DIR}/ge_frame/frame_vulkan_hw_road.ppm
                   ${CMAKE_CURRENT_BINARY_DIR}/ge_frame/frame_vulkan_${run}.ppm)
  set_tests_properties(ge_frame_vulkan_${run}_equals_serial PROPERTIES
    FIXTURES_REQUIRED "ge_frame_vulkan_hw_road;ge_frame_vulkan_${run}")
endforeach()
