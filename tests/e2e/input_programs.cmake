# input: a translated guest program that reports the pad when it changes,
# and the bundled demo translated again for the picture tests, which run it
# over its own disc tree.
e2e_guest(input_pad_report UNITS 4 SOURCES
  ${CMAKE_SOURCE_DIR}/guest/programs/input/pad_report.c
  ${CMAKE_SOURCE_DIR}/guest/programs/input/pad_report_imports.S)
get_target_property(input_pad_report_module guest_input_pad_report GUEST_MODULE)
get_target_property(demo_module guest_demo GUEST_MODULE)
translate_guest(e2e_demo EXECUTABLE ${demo_module} DEPENDS guest_demo
                NAMESPACE e2e_demo UNITS 4 RELOCATION_ENTRIES)
target_sources(e2e_tests PRIVATE input_programs_test.cpp)
get_target_property(demo_disc demo_disc DEMO_DISC)
add_dependencies(e2e_tests demo_disc)
target_link_libraries(e2e_tests PRIVATE e2e_input_pad_report e2e_demo host hle media ge io test_support)
target_compile_definitions(e2e_tests PRIVATE
  INPUT_PAD_REPORT_MODULE="${input_pad_report_module}" DEMO_MODULE="${demo_module}"
  DEMO_DISC="${demo_disc}")
