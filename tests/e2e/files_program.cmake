# The files program: the file services over a small disc tree written at
# build time by guest/programs/files/make_tree.py.
set(files_dir ${CMAKE_SOURCE_DIR}/guest/programs/files)
e2e_guest(files UNITS 4 SOURCES ${files_dir}/files.c ${files_dir}/files_imports.S)
get_target_property(files_module guest_files GUEST_MODULE)
# A raw-sector read while other threads want the processor.
e2e_guest(raw_read_threads UNITS 4 SOURCES ${files_dir}/raw_read_threads.c
          ${files_dir}/raw_read_threads_imports.S)
get_target_property(raw_read_threads_module guest_raw_read_threads GUEST_MODULE)
set(files_tree ${CMAKE_CURRENT_BINARY_DIR}/files_tree)
add_custom_command(
  OUTPUT ${files_tree}/PSP_GAME/USRDIR/B.BIN
  COMMAND python3 ${files_dir}/make_tree.py ${files_tree}
  DEPENDS ${files_dir}/make_tree.py
  COMMENT "Writing the files program's disc tree"
  VERBATIM)
add_custom_target(files_tree ALL DEPENDS ${files_tree}/PSP_GAME/USRDIR/B.BIN)
add_dependencies(e2e_tests files_tree)
target_sources(e2e_tests PRIVATE files_program_test.cpp)
target_link_libraries(e2e_tests PRIVATE e2e_files e2e_raw_read_threads io)
target_compile_definitions(e2e_tests PRIVATE
  FILES_MODULE="${files_module}" FILES_TREE="${files_tree}"
  RAW_READ_THREADS_MODULE="${raw_read_threads_module}")
