# dialogs: a translated guest program that drives the message dialog and the
# on-screen keyboard.
e2e_guest(dialogs UNITS 4 SOURCES
  ${CMAKE_SOURCE_DIR}/guest/programs/dialogs/dialogs.c
  ${CMAKE_SOURCE_DIR}/guest/programs/dialogs/imports.S)
get_target_property(dialogs_module guest_dialogs GUEST_MODULE)
target_sources(e2e_tests PRIVATE dialogs_program_test.cpp)
target_link_libraries(e2e_tests PRIVATE e2e_dialogs io hle host)
target_compile_definitions(e2e_tests PRIVATE DIALOGS_MODULE="${dialogs_module}")
