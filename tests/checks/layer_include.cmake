# One layer's include settings against two one-line sources: an include of a header the layer
# may use must compile, and an include of a higher layer's header must be refused because the
# layer's include roots do not hold it.
#
#   cmake -DCOMPILER=... -DINCLUDES="dir|dir|..." -DALLOWED=door/door.h -DREFUSED=frame/config.h
#         -DWORK=dir -P layer_include.cmake
foreach(name COMPILER INCLUDES ALLOWED REFUSED WORK)
  if(NOT DEFINED ${name})
    message(FATAL_ERROR "layer_include.cmake needs -D${name}=...")
  endif()
endforeach()
string(REPLACE "|" ";" roots "${INCLUDES}")
set(flags -std=c++20 -fsyntax-only)
foreach(root ${roots})
  list(APPEND flags -I${root})
endforeach()
file(MAKE_DIRECTORY ${WORK})

function(compile header result output)
  string(MAKE_C_IDENTIFIER "${header}" stem)
  set(source ${WORK}/${stem}.cpp)
  file(WRITE ${source} "#include \"${header}\"\n")
  execute_process(COMMAND ${COMPILER} ${flags} ${source}
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  set(${result} ${status} PARENT_SCOPE)
  set(${output} "${out}" PARENT_SCOPE)
endfunction()

compile("${ALLOWED}" status out)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "#include \"${ALLOWED}\" should compile with these include roots:\n"
                      "${roots}\nbut the compiler said:\n${out}")
endif()
compile("${REFUSED}" status out)
string(REPLACE "." "\\." refused_pattern "${REFUSED}")
# GCC: "frame/config.h: No such file or directory"; clang: "'frame/config.h' file not found".
string(REGEX MATCH "[^\n]*(${refused_pattern}: No such file or directory|'${refused_pattern}' file not found)[^\n]*"
       refusal "${out}")
if(status EQUAL 0 OR NOT refusal)
  message(FATAL_ERROR "#include \"${REFUSED}\" should be refused with these include roots:\n"
                      "${roots}\nbut the compiler said (exit status ${status}):\n${out}")
endif()
message(STATUS "#include \"${ALLOWED}\" compiles; #include \"${REFUSED}\" is refused:\n${refusal}")
