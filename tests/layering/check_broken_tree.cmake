# The layering check must refuse each kind of fault in tests/layering/broken/src and name it.
#   cmake -DCHECKER=<CheckLayers.cmake> -DTREE=<broken/src> -P check_broken_tree.cmake
execute_process(COMMAND "${CMAKE_COMMAND}" -DSOURCE_DIR=${TREE} -P "${CHECKER}"
                RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
string(APPEND out "${err}")
string(REGEX REPLACE "[ \t\r\n]+" " " out "${out}")
if(result EQUAL 0)
  message(FATAL_ERROR "the check passed a tree that breaks the rule:\n${out}")
endif()
foreach(expected
    "src/bridge/commands.h: #include \"main/app_state.h\" (main is not below bridge)"
    "src/settings/store.cc: #include \"messages/catalogue.h\" (messages is not below settings)"
    "src/navigation/policy.cc: #include <glib.h> (toolkit header outside platform and main)"
    "src/extras/ has no place in the layer order")
  string(FIND "${out}" "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "missing from the check's answer: ${expected}\n--- answer:\n${out}")
  endif()
endforeach()
foreach(allowed "common/text.h" "url/url.h" "url/host.h" "<string>")
  string(FIND "${out}" "${allowed}" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "the check refused an allowed include ${allowed}:\n${out}")
  endif()
endforeach()
message(STATUS "layering check refuses the broken tree")
