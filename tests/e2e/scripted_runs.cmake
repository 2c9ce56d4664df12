# Scripted runs: programs driven through the controller-step harness by the
# end-to-end driver (tests/support/step_driver.h), each run a child process.
# The demo's scenarios start the real launcher on the demo's disc image; it
# exists once the whole tree has been read, hence the deferred call.
add_executable(scripted_runs_tests scripted_demo_test.cpp scripted_dialogs_test.cpp)
target_link_libraries(scripted_runs_tests PRIVATE test_support GTest::gtest_main)
gtest_discover_tests(scripted_runs_tests DISCOVERY_TIMEOUT 60)
# The dialogs guest (dialogs_program.cmake) in a process of its own, bound
# as the program binds a game, for the driver.
add_executable(dialogs_step_driver dialogs_step_driver.cpp)
target_compile_definitions(dialogs_step_driver PRIVATE DIALOGS_MODULE="${dialogs_module}")
target_link_libraries(dialogs_step_driver PRIVATE e2e_dialogs diagnostics io hle host)
add_dependencies(scripted_runs_tests dialogs_step_driver)
target_compile_definitions(scripted_runs_tests PRIVATE
  DIALOGS_STEP_DRIVER="$<TARGET_FILE:dialogs_step_driver>")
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
