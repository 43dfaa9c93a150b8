# No source of the door reaches another folder by a relative include ("../frame/config.h" or
# "door/../frame/config.h"): such a path would step around the layers' include roots.
#
#   cmake -DSOURCE_DIR=src -P relative_includes.cmake
file(GLOB_RECURSE sources ${SOURCE_DIR}/*.h ${SOURCE_DIR}/*.cpp)
set(found "")
foreach(source ${sources})
  file(STRINGS ${source} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<][^\">]*\\.\\.")
  foreach(line ${lines})
    file(RELATIVE_PATH name ${SOURCE_DIR} ${source})
    string(APPEND found "  ${name}: ${line}\n")
  endforeach()
endforeach()
if(found)
  message(FATAL_ERROR "relative includes step around the layers:\n${found}")
endif()
list(LENGTH sources count)
message(STATUS "${count} files, no relative include")
