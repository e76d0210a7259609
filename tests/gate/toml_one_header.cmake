# toml++ is read only through src/gate/toml_checked.h, which turns its assertions and
# unreachable points into parse errors: no other file may include it.
file(GLOB_RECURSE sources ${SOURCE_DIR}/src/*.h ${SOURCE_DIR}/src/*.cpp ${SOURCE_DIR}/tests/*.h ${SOURCE_DIR}/tests/*.cpp
  ${SOURCE_DIR}/fuzz/*.h ${SOURCE_DIR}/fuzz/*.cpp ${SOURCE_DIR}/bench/*.cpp)
foreach(source IN LISTS sources)
  if(source STREQUAL "${SOURCE_DIR}/src/gate/toml_checked.h")
    continue()
  endif()
  file(STRINGS ${source} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]toml")
  if(lines)
    message(SEND_ERROR "${source} includes toml++ directly: ${lines}")
  endif()
endforeach()
