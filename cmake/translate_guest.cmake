# translate_guest(<name>
#     EXECUTABLE <file>             the PSP executable to translate
#     [TITLE <file>]                the title file (titles/*.title): load base, range
#                                   end, heap start, switches, hook sites, callback
#                                   entries; the options below override or add to it
#     [DEPENDS <target-or-file>...] what builds the executable
#     [LINK <target>...]            libraries the units need (those of the hooks)
#     [NAMESPACE <ns>]              C++ namespace of the generated code (default <name>)
#     [UNITS <n>]                   unit sources the build reserves (default 16)
#     [LOAD_BASE <address>]         default 0x08804000
#     [RANGE_END <address>]         end of the translated range (default: end of the image)
#     [HEAP_START <address>]        default 0x08C40000
#     [RELOCATION_ENTRIES]          code addresses named by relocations become entries
#     [ALWAYS_TAKEN_CONTINUATIONS]  branches that always take get a continuation too
#     [LAUNCHER_INTERFACE PARAM_SFO_SHA256 <hex> [GAME]])
#
# A relative TITLE is taken from the current source directory.
#
# Runs tools/unitgen on the executable at build time, into
# ${CMAKE_CURRENT_BINARY_DIR}/<name>/, and makes the static library <name> of
# the generated units, import thunks, registration root and identity, linked
# to the translated and runtime libraries. Link it into an executable or test
# and include "<name>/program.h" for register_program and the identity.
#
# The generated file names must be known when CMake configures, so the build
# reserves UNITS unit sources (unit_0000.cpp ...); the generator fails with a
# message naming both numbers when the range needs more pages, and writes a
# placeholder for each reserved number it does not use. Nothing generated is
# ever committed: everything lands in the build tree.
function(translate_guest name)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "RELOCATION_ENTRIES;ALWAYS_TAKEN_CONTINUATIONS;LAUNCHER_INTERFACE;GAME"
                        "EXECUTABLE;TITLE;NAMESPACE;UNITS;LOAD_BASE;RANGE_END;HEAP_START;PARAM_SFO_SHA256"
                        "DEPENDS;LINK")
  if(NOT ARG_EXECUTABLE)
    message(FATAL_ERROR "translate_guest(${name}): EXECUTABLE is required")
  endif()
  if(NOT ARG_NAMESPACE)
    set(ARG_NAMESPACE ${name})
  endif()
  if(NOT ARG_UNITS)
    set(ARG_UNITS 16)
  endif()

  set(out ${CMAKE_CURRENT_BINARY_DIR}/${name})
  set(options --output ${out} --namespace ${ARG_NAMESPACE} --unit-sources ${ARG_UNITS})
  set(title_dependency)
  if(ARG_TITLE)
    get_filename_component(title_path ${ARG_TITLE} ABSOLUTE)
    list(APPEND options --title ${title_path})
    set(title_dependency ${title_path})
  endif()
  if(ARG_HEAP_START)
    list(APPEND options --heap-start ${ARG_HEAP_START})
  endif()
  if(ARG_LOAD_BASE)
    list(APPEND options --load-base ${ARG_LOAD_BASE})
  endif()
  if(ARG_RANGE_END)
    list(APPEND options --range-end ${ARG_RANGE_END})
  endif()
  if(ARG_RELOCATION_ENTRIES)
    list(APPEND options --relocation-entries)
  endif()
  if(ARG_ALWAYS_TAKEN_CONTINUATIONS)
    list(APPEND options --always-taken-continuations)
  endif()
  if(ARG_LAUNCHER_INTERFACE)
    list(APPEND options --launcher-interface --param-sfo-sha256 ${ARG_PARAM_SFO_SHA256})
    if(ARG_GAME)
      list(APPEND options --game)
    endif()
  endif()

  set(sources ${out}/program.cpp ${out}/import_thunks.cpp ${out}/callback_entries.cpp
              ${out}/unit_identity.cpp)
  math(EXPR last "${ARG_UNITS} - 1")
  foreach(index RANGE ${last})
    string(LENGTH "${index}" digits)
    math(EXPR pad "4 - ${digits}")
    string(REPEAT "0" ${pad} zeros)
    list(APPEND sources ${out}/unit_${zeros}${index}.cpp)
  endforeach()

  kestrin_build_tool(unitgen_tool unitgen tools/unitgen)
  add_custom_command(
    OUTPUT ${sources} ${out}/units.h ${out}/program.h ${out}/manifest.txt
    COMMAND ${unitgen_tool} ${ARG_EXECUTABLE} ${options}
    DEPENDS ${unitgen_tool} ${ARG_EXECUTABLE} ${title_dependency} ${ARG_DEPENDS}
    COMMENT "Translating ${ARG_EXECUTABLE} into ${name}"
    VERBATIM)

  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_BINARY_DIR})
  target_link_libraries(${name} PUBLIC translated runtime ${ARG_LINK})
  # Every unit includes the same headers: they are parsed once for the whole
  # build, into the precompiled header of translated/CMakeLists.txt.
  target_precompile_headers(${name} REUSE_FROM translated_unit_pch)
  if(KESTRIN_PCH_LAUNCHER)
    set_target_properties(${name} PROPERTIES CXX_COMPILER_LAUNCHER "${KESTRIN_PCH_LAUNCHER}")
  endif()
endfunction()
