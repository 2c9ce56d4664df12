# model_scene: a translated guest that passes the four model hooks at sites
# of its own (tests/e2e/titles/model_scene.title) with a model name, a model
# object and a mesh record, then draws the mesh's two segments as indexed
# strips. Run at 1 and 16 raster threads and on the asynchronous GE worker;
# each run writes its frame as build/tests/e2e/model_scene/frame_<run>.ppm.
e2e_guest(model_scene UNITS 4 TITLE model_scene.title SOURCES
  ${CMAKE_SOURCE_DIR}/guest/programs/model_scene/model_sites.S
  ${CMAKE_SOURCE_DIR}/guest/programs/model_scene/model_scene.c
  ${CMAKE_SOURCE_DIR}/guest/programs/model_scene/model_scene_imports.S)
get_target_property(model_scene_module guest_model_scene GUEST_MODULE)
add_executable(model_scene_tests model_scene_test.cpp)
find_package(nlohmann_json 3.11 REQUIRED)
target_link_libraries(model_scene_tests PRIVATE e2e_model_scene diagnostics host ge hle overrides
  nlohmann_json::nlohmann_json GTest::gtest_main)
target_compile_definitions(model_scene_tests PRIVATE MODEL_SCENE_MODULE="${model_scene_module}"
  MODEL_SCENE_OUTPUT_DIR="${CMAKE_CURRENT_BINARY_DIR}/model_scene")
foreach(threads IN ITEMS 1 16)
  add_test(NAME model_scene_threads_${threads} COMMAND model_scene_tests)
  set_tests_properties(model_scene_threads_${threads} PROPERTIES ENVIRONMENT "TERVALO_RASTER_THREADS=${threads};MODEL_SCENE_RUN=threads_${threads}")
endforeach()
add_test(NAME model_scene_async COMMAND model_scene_tests)
set_tests_properties(model_scene_async PROPERTIES ENVIRONMENT "TERVALO_RASTER_THREADS=16;TERVALO_GE_ASYNC=1;MODEL_SCENE_RUN=async")
