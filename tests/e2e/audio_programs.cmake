# The audio programs: a sine through sceAudioOutputBlocking, a looping VAG
# tone through SAS voices (the tone written by the tests' VAG writer), and
# tones on channels of different block sizes at once.
set(vag_tone_source ${CMAKE_CURRENT_BINARY_DIR}/vag_tone.c)
kestrin_build_tool(vag_tone_tool write_vag_tone tests/media)
add_custom_command(
  OUTPUT ${vag_tone_source}
  COMMAND ${vag_tone_tool} ${vag_tone_source} vag_tone 63 40 16384
  DEPENDS ${vag_tone_tool}
  COMMENT "Writing the VAG tone of the SAS program"
  VERBATIM)
set(audio_dir ${CMAKE_SOURCE_DIR}/guest/programs/audio)
e2e_guest(audio_sine_output UNITS 4 SOURCES
  ${audio_dir}/sine_output.c ${audio_dir}/sine_output_imports.S)
e2e_guest(audio_sas_voices UNITS 4 SOURCES
  ${audio_dir}/sas_voices.c ${audio_dir}/sas_voices_imports.S ${vag_tone_source})
e2e_guest(audio_mixed_blocks UNITS 4 SOURCES
  ${audio_dir}/mixed_blocks.c ${audio_dir}/mixed_blocks_imports.S)
foreach(program IN ITEMS sine_output sas_voices mixed_blocks)
  get_target_property(module guest_audio_${program} GUEST_MODULE)
  string(TOUPPER ${program} upper)
  target_link_libraries(e2e_tests PRIVATE e2e_audio_${program})
  target_compile_definitions(e2e_tests PRIVATE AUDIO_${upper}_MODULE="${module}")
endforeach()
target_sources(e2e_tests PRIVATE audio_programs_test.cpp)
target_link_libraries(e2e_tests PRIVATE media)
find_program(SOX sox REQUIRED)
target_compile_definitions(e2e_tests PRIVATE SOX_PROGRAM="${SOX}")
