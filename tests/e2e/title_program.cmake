# title: a guest of ours at the game's addresses, running under the title's
# hooks and wrappers.
e2e_guest(title UNITS 12 TITLE title_guest.title SOURCES
  ${CMAKE_SOURCE_DIR}/guest/programs/title/title_main.c
  ${CMAKE_SOURCE_DIR}/guest/programs/title/call_as.S
  ${CMAKE_SOURCE_DIR}/guest/programs/title/control_map_functions.S)
target_sources(e2e_tests PRIVATE title_program_test.cpp)
target_link_libraries(e2e_tests PRIVATE e2e_title host_title)

# title_settings: a guest of ours at the game's addresses driving the in-game
# PC settings through the game's registrars and a frame loop.
e2e_guest(title_settings UNITS 12 TITLE title_guest.title SOURCES
  ${CMAKE_SOURCE_DIR}/guest/programs/title/settings_main.c
  ${CMAKE_SOURCE_DIR}/guest/programs/title/settings_imports.S
  ${CMAKE_SOURCE_DIR}/guest/programs/title/control_map_functions.S)
get_target_property(title_settings_module guest_title_settings GUEST_MODULE)
target_sources(e2e_tests PRIVATE title_settings_program_test.cpp)
target_link_libraries(e2e_tests PRIVATE e2e_title_settings)
target_compile_definitions(e2e_tests PRIVATE TITLE_SETTINGS_MODULE="${title_settings_module}")
