# The programs that the build itself runs (the unit generator, the module
# packer, fixture writers) must run on the build machine. A cross build takes
# them from the native build tree KESTRIN_NATIVE_BUILD, which
# scripts/build --windows builds first; a native build runs its own targets.
#
# kestrin_build_tool(<var> <target> <binary-subdir>) sets <var> to what
# COMMAND and DEPENDS of a custom command name: the target itself, or the
# native tree's program <binary-subdir>/<target>.
if(CMAKE_CROSSCOMPILING)
  set(KESTRIN_NATIVE_BUILD "" CACHE PATH "Native build tree whose build-machine programs a cross build runs")
  if(NOT IS_DIRECTORY "${KESTRIN_NATIVE_BUILD}")
    message(FATAL_ERROR "A cross build needs KESTRIN_NATIVE_BUILD, the native build tree (scripts/build --windows sets it)")
  endif()
endif()

function(kestrin_build_tool var target subdir)
  if(CMAKE_CROSSCOMPILING)
    set(${var} ${KESTRIN_NATIVE_BUILD}/${subdir}/${target} PARENT_SCOPE)
  else()
    set(${var} ${target} PARENT_SCOPE)
  endif()
endfunction()
