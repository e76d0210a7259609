# Files are written only by the platform's writer: a new temporary file of its own, moved over
# the target. No other open of ours may truncate a path it did not just create.
file(GLOB_RECURSE sources ${SOURCE_DIR}/src/*.h ${SOURCE_DIR}/src/*.cpp)
set(truncating "O_TRUNC|std::ofstream|std::fstream|fopen\\([^)]*\"[wa+]|overwrite_existing|fs::copy_file|std::filesystem::copy_file")
foreach(source IN LISTS sources)
  file(STRINGS ${source} lines REGEX "${truncating}")
  if(lines)
    message(SEND_ERROR "${source}: ${lines}")
  endif()
endforeach()
