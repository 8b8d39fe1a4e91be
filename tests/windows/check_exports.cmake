# Fails unless the DLL's export table holds exactly the exported functions, by
# their plain names (no stdcall decoration) and with no other entry.
# Run as: cmake -DOBJDUMP=<mingw objdump> -DLIBRARY=<dmTEVBus.dll> -P check_exports.cmake
include(${CMAKE_CURRENT_LIST_DIR}/../support/exported_functions.cmake)
set(expected ${dmtevbus_exported_functions})

execute_process(COMMAND ${OBJDUMP} -p ${LIBRARY}
  OUTPUT_VARIABLE listing RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "objdump failed on ${LIBRARY}")
endif()

# The export directory, as objdump prints it: the address table (one line
# per exported entry, named or not) and the name pointer table.
string(REPLACE "\n" ";" lines "${listing}")
set(section "")
set(entries 0)
set(names)
foreach(line IN LISTS lines)
  if(line MATCHES "^Export Address Table")
    set(section address_table)
  elseif(line MATCHES "^\\[Ordinal/Name Pointer\\] Table")
    set(section name_table)
  elseif(line MATCHES "^[ \t]*$" OR NOT line MATCHES "^[ \t]")
    set(section "")
  elseif(section STREQUAL "address_table" AND line MATCHES "^[ \t]*\\[ *[0-9]+\\]")
    math(EXPR entries "${entries} + 1")
  elseif(section STREQUAL "name_table" AND line MATCHES "^[ \t]*\\[ *[0-9]+\\] +(.+)$")
    string(STRIP "${CMAKE_MATCH_1}" name)
    list(APPEND names "${name}")
  endif()
endforeach()

list(SORT expected)
list(SORT names)
list(LENGTH expected count)
if(NOT names STREQUAL expected OR NOT entries EQUAL count)
  message(FATAL_ERROR "the export table differs from the plain names of the exported functions "
    "(${entries} entries; names: ${names}):\n${listing}")
endif()
message(STATUS "exactly the undecorated exports: ${names}")
