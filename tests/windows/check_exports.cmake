# Fails unless the DLL's export table holds exactly the functions of
# tests/support/exported_functions.cmake, by their plain names (no stdcall
# decoration on 32-bit) and with no other entry. The same for both
# architectures. With IMPORT_LIBRARIES, each of those (libdmTEVBus.dll.a,
# dmTEVBus.lib) must import exactly the same functions, whatever their
# decoration: one missing from the import view would leave hosts unable to
# link it.
# Run as: cmake -DOBJDUMP=<mingw objdump> -DLIBRARY=<dmTEVBus.dll>
#         [-DNM=<nm> -DIMPORT_LIBRARIES=<library;...>] -P check_exports.cmake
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
  message(FATAL_ERROR "the export table differs from the ${count} listed plain names "
    "(${entries} entries; names: ${names}):\n${listing}")
endif()
message(STATUS "exactly the ${count} listed undecorated exports: ${names}")

foreach(import_library IN LISTS IMPORT_LIBRARIES)
  execute_process(COMMAND ${NM} ${import_library}
    OUTPUT_VARIABLE symbols RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "nm failed on ${import_library}")
  endif()
  # __imp_<symbol>, where a 32-bit stdcall symbol is _<name>@<bytes>.
  string(REGEX MATCHALL "__imp_[^\n]+" entries "${symbols}")
  set(imported)
  foreach(entry IN LISTS entries)
    string(STRIP "${entry}" entry)
    if(entry MATCHES "^__imp__([^@]+)@[0-9]+$")
      list(APPEND imported "${CMAKE_MATCH_1}")
    elseif(entry MATCHES "^__imp_(.+)$")
      list(APPEND imported "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  list(REMOVE_DUPLICATES imported)
  list(SORT imported)
  if(NOT imported STREQUAL expected)
    message(FATAL_ERROR "${import_library} imports other functions than the ${count} listed: "
      "${imported}")
  endif()
  message(STATUS "${import_library} imports exactly the ${count} listed functions")
endforeach()
