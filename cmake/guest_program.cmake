# Guest programs: C and assembly built with the MIPS cross compiler into
# relocatable PSP modules that the runtime's loader accepts like BOOT.BIN.
#
#   add_guest_program(<name> SOURCES <file>... [REFERENCE_AT_BASE])
#
# Creates the target guest_<name> (built by default) with, in
# ${CMAKE_CURRENT_BINARY_DIR}/<name>/:
#   <name>.elf           the program linked at 0 with --emit-relocs
#   <name>.prx           the PSP module (e_type 0xFFA0), converted and
#                        scanned by tools/psp_module
#   <name>_at_base.elf   with REFERENCE_AT_BASE only: the same objects linked
#                        directly at 0x08804000, for comparing images
# and the target properties GUEST_MODULE, GUEST_LINKED and GUEST_REFERENCE
# holding those paths. The start-up code and the small C library of
# guest/sdk are linked into every program. The flags are explained in
# guest/sdk/README.md.

find_program(GUEST_CC mipsel-linux-gnu-gcc REQUIRED)

set(GUEST_SDK_DIR ${CMAKE_SOURCE_DIR}/guest/sdk)
set(GUEST_LOAD_BASE 0x08804000)

set(GUEST_COMMON_FLAGS
  -march=mips2 -mabi=eabi -mlong32 -mgp32
  -msingle-float -mhard-float -mfp32
  -G0 -mno-abicalls -fno-pic
  -mdivide-breaks -mno-llsc
  -ffreestanding -ffp-contract=off -fno-tree-loop-distribute-patterns
  -O2 -Wall -Wextra
  -I${CMAKE_SOURCE_DIR}
)
# gcc declares ".module nooddspreg" for MIPS II and then allocates the odd
# single-precision registers anyway, on which the assembler warns for every
# function; the Allegrex has 32 independent single registers.
set(GUEST_C_FLAGS ${GUEST_COMMON_FLAGS} -std=gnu11 -Wa,--no-warn)
set(GUEST_ASM_FLAGS ${GUEST_COMMON_FLAGS})
set(GUEST_LINK_FLAGS
  -nostdlib -nostartfiles -static -no-pie
  -T ${GUEST_SDK_DIR}/psp_module.ld
  -Wl,-n -Wl,--build-id=none
)

function(add_guest_program name)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "REFERENCE_AT_BASE" "" "SOURCES")
  if(NOT ARG_SOURCES)
    message(FATAL_ERROR "add_guest_program(${name}): no SOURCES")
  endif()
  set(out_dir ${CMAKE_CURRENT_BINARY_DIR}/${name})
  set(sources ${GUEST_SDK_DIR}/crt0.S ${ARG_SOURCES} ${GUEST_SDK_DIR}/libc_min.c)

  set(objects)
  foreach(source IN LISTS sources)
    get_filename_component(source_path ${source} ABSOLUTE)
    get_filename_component(source_name ${source} NAME)
    get_filename_component(source_ext ${source} LAST_EXT)
    set(object ${out_dir}/obj/${source_name}.o)
    if(source_ext STREQUAL ".c")
      set(flags ${GUEST_C_FLAGS})
    elseif(source_ext STREQUAL ".S")
      set(flags ${GUEST_ASM_FLAGS})
    else()
      message(FATAL_ERROR "add_guest_program(${name}): ${source} is neither .c nor .S")
    endif()
    add_custom_command(
      OUTPUT ${object}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${out_dir}/obj
      COMMAND ${GUEST_CC} ${flags} -MD -MF ${object}.d -c ${source_path} -o ${object}
      DEPENDS ${source_path}
      DEPFILE ${object}.d
      COMMENT "Guest ${name}: compiling ${source_name}"
      VERBATIM)
    list(APPEND objects ${object})
  endforeach()

  set(linked ${out_dir}/${name}.elf)
  set(module ${out_dir}/${name}.prx)
  add_custom_command(
    OUTPUT ${linked}
    COMMAND ${GUEST_CC} ${GUEST_COMMON_FLAGS} ${GUEST_LINK_FLAGS}
            -Wl,--defsym=__guest_base=0 -Wl,--emit-relocs -o ${linked} ${objects}
    DEPENDS ${objects} ${GUEST_SDK_DIR}/psp_module.ld
    COMMENT "Guest ${name}: linking at 0 with relocations"
    VERBATIM)
  kestrin_build_tool(psp_module_tool psp_module tools/psp_module)
  add_custom_command(
    OUTPUT ${module}
    COMMAND ${psp_module_tool} ${linked} ${module}
    DEPENDS ${linked} ${psp_module_tool}
    COMMENT "Guest ${name}: converting to a PSP module"
    VERBATIM)
  set(outputs ${module})

  set(reference "")
  if(ARG_REFERENCE_AT_BASE)
    set(reference ${out_dir}/${name}_at_base.elf)
    add_custom_command(
      OUTPUT ${reference}
      COMMAND ${GUEST_CC} ${GUEST_COMMON_FLAGS} ${GUEST_LINK_FLAGS}
              -Wl,--defsym=__guest_base=${GUEST_LOAD_BASE} -o ${reference} ${objects}
      DEPENDS ${objects} ${GUEST_SDK_DIR}/psp_module.ld
      COMMENT "Guest ${name}: reference link at ${GUEST_LOAD_BASE}"
      VERBATIM)
    list(APPEND outputs ${reference})
  endif()

  add_custom_target(guest_${name} ALL DEPENDS ${outputs})
  set_target_properties(guest_${name} PROPERTIES
    GUEST_MODULE ${module}
    GUEST_LINKED ${linked}
    GUEST_REFERENCE "${reference}")
endfunction()
