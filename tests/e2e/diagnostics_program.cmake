# diagnostics: a translated guest that draws known frames in every pixel
# format, run by a driver of its own so that each run reads the diagnostic
# switches afresh, as the program does once per process.
e2e_guest(diagnostics_frames UNITS 2 SOURCES
  ${CMAKE_SOURCE_DIR}/guest/programs/diagnostics/frames.c
  ${CMAKE_SOURCE_DIR}/guest/programs/diagnostics/frames_imports.S)
get_target_property(diagnostics_frames_module guest_diagnostics_frames GUEST_MODULE)
add_executable(diagnostics_guest_driver diagnostics_guest_driver.cpp)
target_compile_definitions(diagnostics_guest_driver PRIVATE
  DIAGNOSTICS_FRAMES_MODULE="${diagnostics_frames_module}")
target_link_libraries(diagnostics_guest_driver PRIVATE e2e_diagnostics_frames diagnostics host hle)
target_sources(e2e_tests PRIVATE diagnostics_program_test.cpp)
add_dependencies(e2e_tests diagnostics_guest_driver)
target_compile_definitions(e2e_tests PRIVATE
  DIAGNOSTICS_GUEST_DRIVER="$<TARGET_FILE:diagnostics_guest_driver>")
