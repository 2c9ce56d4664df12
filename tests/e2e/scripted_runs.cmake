# Scripted runs: programs driven through the controller-step harness by the
# end-to-end driver (tests/support/step_driver.h), each run a child process.
# The demo's scenarios start the real launcher on the demo's disc image; it
# exists once the whole tree has been read, hence the deferred call.
add_executable(scripted_runs_tests scripted_demo_test.cpp)
target_link_libraries(scripted_runs_tests PRIVATE test_support GTest::gtest_main)
gtest_discover_tests(scripted_runs_tests DISCOVERY_TIMEOUT 60)
function(kestrin_scripted_runs_use_demo)
  get_property(program_is_demo GLOBAL PROPERTY KESTRIN_PROGRAM_IS_DEMO)
  if(TARGET KestrinNative AND program_is_demo)
    get_target_property(demo_iso demo_disc DEMO_ISO)
    get_target_property(demo_disc demo_disc DEMO_DISC)
    add_dependencies(scripted_runs_tests KestrinNative demo_disc)
    target_compile_definitions(scripted_runs_tests PRIVATE
      SCRIPTED_DEMO_EXE="$<TARGET_FILE:KestrinNative>" SCRIPTED_DEMO_ISO="${demo_iso}"
      SCRIPTED_DEMO_DISC="${demo_disc}")
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL kestrin_scripted_runs_use_demo)
