# collision: a guest of ours at the game's collision-point address, run under
# the collision and physics probes; the test takes the other addresses from
# the guest's symbol map (collision_symbols.h).
e2e_guest(collision UNITS 12 TITLE collision.title SOURCES
  ${CMAKE_SOURCE_DIR}/guest/programs/collision/collision_point.S
  ${CMAKE_SOURCE_DIR}/guest/programs/collision/collision_functions.S
  ${CMAKE_SOURCE_DIR}/guest/programs/collision/collision_main.c
  ${CMAKE_SOURCE_DIR}/guest/programs/collision/collision_imports.S)
get_target_property(collision_module guest_collision GUEST_MODULE)
get_target_property(collision_linked guest_collision GUEST_LINKED)
find_program(GUEST_NM mipsel-linux-gnu-nm REQUIRED)
set(collision_symbols ${CMAKE_CURRENT_BINARY_DIR}/collision_symbols/collision_symbols.h)
add_custom_command(
  OUTPUT ${collision_symbols}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/collision_symbols
  COMMAND python3 ${CMAKE_CURRENT_SOURCE_DIR}/guest_symbols.py ${GUEST_NM} ${collision_linked}
          ${collision_symbols} collision_symbols
  DEPENDS ${collision_linked} ${CMAKE_CURRENT_SOURCE_DIR}/guest_symbols.py
  COMMENT "Guest collision: writing its symbol map"
  VERBATIM)
add_custom_target(collision_symbols DEPENDS ${collision_symbols})
add_dependencies(e2e_tests collision_symbols)
target_include_directories(e2e_tests PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/collision_symbols)
target_sources(e2e_tests PRIVATE collision_program_test.cpp)
target_link_libraries(e2e_tests PRIVATE e2e_collision diagnostics)
target_compile_definitions(e2e_tests PRIVATE COLLISION_MODULE="${collision_module}")
