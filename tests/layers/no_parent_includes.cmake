# A quoted include with ".." would be looked up next to the including file, through the layer
# links into src/, and so step around the layer folders: none may exist.
file(GLOB_RECURSE sources ${SOURCE_DIR}/src/*.h ${SOURCE_DIR}/src/*.cpp)
foreach(source IN LISTS sources)
  file(STRINGS ${source} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"]*\\.\\.")
  if(lines)
    message(SEND_ERROR "${source}: ${lines}")
  endif()
endforeach()
