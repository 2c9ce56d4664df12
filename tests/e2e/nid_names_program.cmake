# nid_names: a translated guest whose calls reach the function-name table
# (the missing-import stop reason and the HLE call histogram).
e2e_guest(nid_names UNITS 2 SOURCES
  ${CMAKE_SOURCE_DIR}/guest/programs/hle/nid_names.c
  ${CMAKE_SOURCE_DIR}/guest/programs/hle/nid_names_imports.S)
get_target_property(nid_names_module guest_nid_names GUEST_MODULE)
target_sources(e2e_tests PRIVATE nid_names_program_test.cpp)
target_link_libraries(e2e_tests PRIVATE e2e_nid_names nidnames media hle)
target_compile_definitions(e2e_tests PRIVATE NID_NAMES_MODULE="${nid_names_module}")
