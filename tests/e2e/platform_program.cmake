# platform: a translated guest program that reads the platform services, the
# system time and the real-time clock through its imports and prints them.
e2e_guest(hle_platform UNITS 4 SOURCES
  ${CMAKE_SOURCE_DIR}/guest/programs/hle/platform.c
  ${CMAKE_SOURCE_DIR}/guest/programs/hle/platform_imports.S)
get_target_property(hle_platform_module guest_hle_platform GUEST_MODULE)
target_sources(e2e_tests PRIVATE platform_program_test.cpp)
target_link_libraries(e2e_tests PRIVATE e2e_hle_platform hle)
target_compile_definitions(e2e_tests PRIVATE HLE_PLATFORM_MODULE="${hle_platform_module}")
