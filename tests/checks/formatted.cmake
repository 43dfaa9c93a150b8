# Every source of the project as clang-format writes it by .clang-format; the tables that are
# laid out by hand are fenced off in the code with "// clang-format off" and "// clang-format on".
#
#   cmake -DCLANG_FORMAT=clang-format -DSOURCE_DIR=. -P formatted.cmake
if(NOT CLANG_FORMAT)
  message(FATAL_ERROR "clang-format is not installed (Debian: apt-get install clang-format)")
endif()
set(sources)
foreach(folder src tests tools bench fuzz)
  file(GLOB_RECURSE found ${SOURCE_DIR}/${folder}/*.h ${SOURCE_DIR}/${folder}/*.cpp
       ${SOURCE_DIR}/${folder}/*.c)
  list(APPEND sources ${found})
endforeach()
list(SORT sources)
execute_process(COMMAND ${CLANG_FORMAT} --dry-run -Werror ${sources}
                WORKING_DIRECTORY ${SOURCE_DIR} RESULT_VARIABLE status ERROR_VARIABLE out
                OUTPUT_VARIABLE out)
list(LENGTH sources count)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${out}\nNot as clang-format writes it (of ${count} files); "
                      "clang-format -i FILE puts a file right.")
endif()
message(STATUS "${count} files as clang-format writes them")
