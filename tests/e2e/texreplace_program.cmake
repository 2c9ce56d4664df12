# texreplace: a translated guest that draws four textured sprites twice
# (guest/programs/texreplace) while a mod written by the test replaces their
# textures. Run at 1 and 16 raster threads and on the asynchronous GE
# worker; each run writes its frames as build/tests/e2e/texreplace/*.ppm.
e2e_guest(texreplace UNITS 4 SOURCES
  ${CMAKE_SOURCE_DIR}/guest/programs/texreplace/texreplace.c
  ${CMAKE_SOURCE_DIR}/guest/programs/texreplace/texreplace_imports.S)
get_target_property(texreplace_module guest_texreplace GUEST_MODULE)
add_executable(texreplace_tests texreplace_test.cpp)
find_package(nlohmann_json 3.11 REQUIRED)
target_link_libraries(texreplace_tests PRIVATE e2e_texreplace diagnostics host ge hle overrides
  nlohmann_json::nlohmann_json GTest::gtest_main)
target_compile_definitions(texreplace_tests PRIVATE
  TEXREPLACE_MODULE="${texreplace_module}"
  TEXREPLACE_OUTPUT_DIR="${CMAKE_CURRENT_BINARY_DIR}/texreplace")
foreach(threads IN ITEMS 1 16)
  add_test(NAME texreplace_threads_${threads} COMMAND texreplace_tests)
  set_tests_properties(texreplace_threads_${threads} PROPERTIES
    ENVIRONMENT "TERVALO_RASTER_THREADS=${threads};TEXREPLACE_RUN=threads${threads}")
endforeach()
add_test(NAME texreplace_async COMMAND texreplace_tests)
set_tests_properties(texreplace_async PROPERTIES
  ENVIRONMENT "TERVALO_RASTER_THREADS=16;TERVALO_GE_ASYNC=1;TEXREPLACE_RUN=async")
