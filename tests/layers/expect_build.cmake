# Builds one target and checks the outcome: EXPECT=fail wants the build to stop at the named
# missing header, EXPECT=pass wants it to build.
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target ${TARGET}
  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(EXPECT STREQUAL "fail")
  if(result EQUAL 0)
    message(FATAL_ERROR "${TARGET} built, but its include was meant to be refused")
  endif()
  string(FIND "${output}" "${HEADER}: No such file or directory" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${TARGET} failed for another reason than the missing ${HEADER}:\n${output}")
  endif()
elseif(NOT result EQUAL 0)
  message(FATAL_ERROR "${TARGET} did not build:\n${output}")
endif()
