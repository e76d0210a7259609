# The layer order checked on every test run: gate may not include app (the build stops at the
# include), the same source builds with app's include set, and no include steps up with "..".
if(TOLLVANE_TESTS)
  foreach(layer gate app)
    add_library(layer_${layer}_includes_app OBJECT EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/tests/layers/gate_includes_app.cpp)
    tollvane_layer(layer_${layer}_includes_app ${layer})
    target_link_libraries(layer_${layer}_includes_app PRIVATE nlohmann_json::nlohmann_json Boost::headers)
  endforeach()
  add_test(NAME layers_gate_cannot_include_app
    COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${CMAKE_BINARY_DIR} -DTARGET=layer_gate_includes_app -DEXPECT=fail
      -DHEADER=app/commands.h -P ${CMAKE_SOURCE_DIR}/tests/layers/expect_build.cmake)
  add_test(NAME layers_app_includes_app
    COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${CMAKE_BINARY_DIR} -DTARGET=layer_app_includes_app -DEXPECT=pass
      -P ${CMAKE_SOURCE_DIR}/tests/layers/expect_build.cmake)
  # Both build in the one build tree, one at a time.
  set_tests_properties(layers_gate_cannot_include_app layers_app_includes_app PROPERTIES
    RESOURCE_LOCK build_tree TIMEOUT 300)
  add_test(NAME layers_no_parent_includes
    COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${CMAKE_SOURCE_DIR} -P ${CMAKE_SOURCE_DIR}/tests/layers/no_parent_includes.cmake)
  add_test(NAME sources_write_through_one_writer
    COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${CMAKE_SOURCE_DIR} -P ${CMAKE_SOURCE_DIR}/tests/layers/one_file_writer.cmake)
endif()
