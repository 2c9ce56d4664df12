# title: a guest of ours at the game's addresses, running under the title's
# hooks and wrappers.
e2e_guest(title UNITS 12 TITLE title_guest.title SOURCES
  ${CMAKE_SOURCE_DIR}/guest/programs/title/title_main.c
  ${CMAKE_SOURCE_DIR}/guest/programs/title/call_as.S
  ${CMAKE_SOURCE_DIR}/guest/programs/title/control_map_functions.S)
target_sources(e2e_tests PRIVATE title_program_test.cpp)
target_link_libraries(e2e_tests PRIVATE e2e_title host_title)
