# savedata: a translated guest program that saves, loads, lists, measures,
# erases and deletes through the save-data utility.
e2e_guest(savedata UNITS 4 SOURCES
  ${CMAKE_SOURCE_DIR}/guest/programs/savedata/savedata.c
  ${CMAKE_SOURCE_DIR}/guest/programs/savedata/imports.S)
get_target_property(savedata_module guest_savedata GUEST_MODULE)
target_sources(e2e_tests PRIVATE savedata_program_test.cpp)
target_link_libraries(e2e_tests PRIVATE e2e_savedata io hle)
target_compile_definitions(e2e_tests PRIVATE SAVEDATA_MODULE="${savedata_module}")
