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

# title_menu: a guest of ours at the game's addresses with one menu page,
# the game's setting lookup and focus notification, driven by the menu
# mouse support. The focus notification must follow the start-up code and
# the C code come last (guest/programs/title/menu_focus.S).
e2e_guest(title_menu UNITS 12 TITLE title_guest.title SOURCES
  ${CMAKE_SOURCE_DIR}/guest/programs/title/menu_focus.S
  ${CMAKE_SOURCE_DIR}/guest/programs/title/control_map_functions.S
  ${CMAKE_SOURCE_DIR}/guest/programs/title/menu_lookup.S
  ${CMAKE_SOURCE_DIR}/guest/programs/title/menu_imports.S
  ${CMAKE_SOURCE_DIR}/guest/programs/title/menu_main.c)
get_target_property(title_menu_module guest_title_menu GUEST_MODULE)
target_sources(e2e_tests PRIVATE title_menu_program_test.cpp)
target_link_libraries(e2e_tests PRIVATE e2e_title_menu)
target_compile_definitions(e2e_tests PRIVATE TITLE_MENU_MODULE="${title_menu_module}")
