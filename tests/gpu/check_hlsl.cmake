# Compiles entry points of an HLSL source with glslang's HLSL front end.
#   cmake -DGLSLANG=glslangValidator -DSOURCE=x.hlsl -DOUT=dir
#         -DENTRIES=VSMain:vert,PSMain:frag -P check_hlsl.cmake
# Fails with the compiler's output at the first entry point that does not
# compile.
string(REPLACE "," ";" entries "${ENTRIES}")
file(MAKE_DIRECTORY "${OUT}")
foreach(pair ${entries})
  string(REPLACE ":" ";" parts "${pair}")
  list(GET parts 0 entry)
  list(GET parts 1 stage)
  execute_process(
    COMMAND "${GLSLANG}" -D -e ${entry} -S ${stage} --target-env vulkan1.1
            -o "${OUT}/${entry}.spv" "${SOURCE}"
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${entry} (${stage}) of ${SOURCE} does not compile:\n${output}")
  endif()
endforeach()
