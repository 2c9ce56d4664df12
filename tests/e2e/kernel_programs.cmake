# The kernel programs: translated guests that use threads, semaphores and
# event flags, callbacks, and (console) the results known from the console,
# through their imports and print what they see.
foreach(program IN ITEMS threads sync callbacks console preemption)
  e2e_guest(hle_kernel_${program} UNITS 4 SOURCES
    ${CMAKE_SOURCE_DIR}/guest/programs/hle/kernel_${program}.c
    ${CMAKE_SOURCE_DIR}/guest/programs/hle/kernel_${program}_imports.S)
  get_target_property(module guest_hle_kernel_${program} GUEST_MODULE)
  string(TOUPPER ${program} upper)
  target_link_libraries(e2e_tests PRIVATE e2e_hle_kernel_${program})
  target_compile_definitions(e2e_tests PRIVATE HLE_KERNEL_${upper}_MODULE="${module}")
endforeach()
# A thread switch inside a callee with a function body of its own.
e2e_guest(direct_calls_threads UNITS 4 SOURCES
  ${CMAKE_SOURCE_DIR}/guest/programs/e2e/direct_calls_threads.c
  ${CMAKE_SOURCE_DIR}/guest/programs/hle/kernel_threads_imports.S)
get_target_property(direct_calls_threads_module guest_direct_calls_threads GUEST_MODULE)
target_link_libraries(e2e_tests PRIVATE e2e_direct_calls_threads)
target_compile_definitions(e2e_tests PRIVATE DIRECT_CALLS_THREADS_MODULE="${direct_calls_threads_module}")
# hello: the smallest guest, printing through the kernel's printf.
# Its module is built under guest/ (it carries its own module information).
get_target_property(hello_module guest_hello GUEST_MODULE)
translate_guest(e2e_hle_hello EXECUTABLE ${hello_module} DEPENDS guest_hello
                NAMESPACE e2e_hle_hello UNITS 4 RELOCATION_ENTRIES)
target_link_libraries(e2e_tests PRIVATE e2e_hle_hello)
target_compile_definitions(e2e_tests PRIVATE HLE_HELLO_MODULE="${hello_module}")
target_sources(e2e_tests PRIVATE kernel_programs_test.cpp)
target_link_libraries(e2e_tests PRIVATE hle)
