# The menu guest (title_program.cmake) in a process of its own, bound as the
# program binds the game, for the driver's scripted run beside the dialogs'.
add_executable(title_menu_step_driver title_menu_step_driver.cpp)
target_compile_definitions(title_menu_step_driver PRIVATE TITLE_MENU_MODULE="${title_menu_module}")
target_link_libraries(title_menu_step_driver PRIVATE e2e_title_menu host_title diagnostics hle host)
target_sources(scripted_runs_tests PRIVATE scripted_title_menu_test.cpp)
add_dependencies(scripted_runs_tests title_menu_step_driver)
target_compile_definitions(scripted_runs_tests PRIVATE
  TITLE_MENU_STEP_DRIVER="$<TARGET_FILE:title_menu_step_driver>")
