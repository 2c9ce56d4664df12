# display: a translated guest program with a frame loop on the vertical blank
# and a vblank sub-interrupt handler.
e2e_guest(display_vblank UNITS 4 SOURCES
  ${CMAKE_SOURCE_DIR}/guest/programs/display/vblank.c
  ${CMAKE_SOURCE_DIR}/guest/programs/display/vblank_imports.S)
get_target_property(display_vblank_module guest_display_vblank GUEST_MODULE)
target_sources(e2e_tests PRIVATE display_program_test.cpp)
target_link_libraries(e2e_tests PRIVATE e2e_display_vblank host hle)
target_compile_definitions(e2e_tests PRIVATE DISPLAY_VBLANK_MODULE="${display_vblank_module}")
