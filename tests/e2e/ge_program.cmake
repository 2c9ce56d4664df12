# ge_lists: a translated guest that hands display lists to the GE through its
# imports (lists built with guest/sdk/ge_list.h) and prints what it sees.
e2e_guest(ge_lists UNITS 4 SOURCES
  ${CMAKE_SOURCE_DIR}/guest/programs/ge/ge_lists.c
  ${CMAKE_SOURCE_DIR}/guest/programs/ge/ge_lists_imports.S)
get_target_property(ge_lists_module guest_ge_lists GUEST_MODULE)
target_sources(e2e_tests PRIVATE ge_program_test.cpp)
target_link_libraries(e2e_tests PRIVATE e2e_ge_lists diagnostics ge hle)
target_compile_definitions(e2e_tests PRIVATE GE_LISTS_MODULE="${ge_lists_module}")
