# Fails unless the library's dynamic symbol table defines exactly the
# exported functions. Run as: cmake -DNM=... -DLIBRARY=... -P check_exports.cmake
include(${CMAKE_CURRENT_LIST_DIR}/../support/exported_functions.cmake)
set(expected ${dmtevbus_exported_functions})

execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY}
  OUTPUT_VARIABLE listing RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()

string(REPLACE "\n" ";" lines "${listing}")
set(defined)
foreach(line IN LISTS lines)
  # "address type name[@version]"; the version node of the map is an
  # absolute symbol, not a definition of code or data.
  if(line MATCHES "^[0-9a-fA-F]* +([A-Za-z]) +([^@ ]+)")
    if(NOT CMAKE_MATCH_1 STREQUAL "A")
      list(APPEND defined ${CMAKE_MATCH_2})
    endif()
  endif()
endforeach()

list(SORT expected)
list(SORT defined)
if(NOT defined STREQUAL expected)
  message(FATAL_ERROR "defined dynamic symbols differ from the exported functions:\n${listing}")
endif()
message(STATUS "exactly the exported functions are defined")
