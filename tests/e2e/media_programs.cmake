# The media programs: ATRAC playback through sceAudio and a movie through
# sceMpeg, over a disc tree written at build time by
# guest/programs/media/make_media_tree.py from the movie of the media tests.
set(media_programs_dir ${CMAKE_SOURCE_DIR}/guest/programs/media)
e2e_guest(media_atrac_playback UNITS 24 SOURCES
  ${media_programs_dir}/atrac_playback.c ${media_programs_dir}/atrac_playback_imports.S)
e2e_guest(media_movie_playback UNITS 24 SOURCES
  ${media_programs_dir}/movie_playback.c ${media_programs_dir}/movie_playback_imports.S)
set(media_tree ${CMAKE_CURRENT_BINARY_DIR}/media_tree)
set(media_tree_movie ${CMAKE_BINARY_DIR}/tests/media/media_data/colours.mpg)
add_custom_command(
  OUTPUT ${media_tree}/PSP_GAME/USRDIR/MOVIE/OP.PMF
  COMMAND python3 ${media_programs_dir}/make_media_tree.py ${media_tree} ${media_tree_movie}
  DEPENDS ${media_programs_dir}/make_media_tree.py media_test_data
  COMMENT "Writing the media programs' disc tree"
  VERBATIM)
add_custom_target(media_tree ALL DEPENDS ${media_tree}/PSP_GAME/USRDIR/MOVIE/OP.PMF)
add_dependencies(media_tree media_test_data)
add_dependencies(e2e_tests media_tree)
foreach(program IN ITEMS atrac_playback movie_playback)
  get_target_property(module guest_media_${program} GUEST_MODULE)
  string(TOUPPER ${program} upper)
  target_link_libraries(e2e_tests PRIVATE e2e_media_${program})
  target_compile_definitions(e2e_tests PRIVATE MEDIA_${upper}_MODULE="${module}")
endforeach()
target_sources(e2e_tests PRIVATE media_programs_test.cpp)
target_link_libraries(e2e_tests PRIVATE media io)
target_compile_definitions(e2e_tests PRIVATE MEDIA_TREE="${media_tree}")
