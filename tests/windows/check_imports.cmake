# Fails unless the program or DLL imports only DLLs that every Windows has,
# or those named in ALLOWED (the kit's own dmTEVBus.dll): the C++ runtime,
# libcurl, cJSON, zlib and the thread library are linked in statically.
# With REQUIRED, that DLL must be among the imports (the tool reaches the
# library through dmTEVBus.dll).
cmake_minimum_required(VERSION 3.19)
# Run as: cmake -DOBJDUMP=<mingw objdump> -DPROGRAM=<file.exe or .dll>
#         [-DALLOWED=<dll;...>] [-DREQUIRED=<dll>] -P check_imports.cmake
set(system_dlls
  advapi32.dll bcrypt.dll crypt32.dll kernel32.dll msvcrt.dll secur32.dll user32.dll
  ws2_32.dll wsock32.dll)
foreach(name IN LISTS ALLOWED)
  string(TOLOWER "${name}" lower)
  list(APPEND system_dlls "${lower}")
endforeach()

execute_process(COMMAND ${OBJDUMP} -p ${PROGRAM}
  OUTPUT_VARIABLE listing RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "objdump failed on ${PROGRAM}")
endif()

string(REGEX MATCHALL "DLL Name: [^\n]+" entries "${listing}")
set(imports)
foreach(entry IN LISTS entries)
  string(REGEX REPLACE "^DLL Name: " "" name "${entry}")
  string(STRIP "${name}" name)
  list(APPEND imports "${name}")
endforeach()
if(NOT imports)
  message(FATAL_ERROR "${PROGRAM} has no import table")
endif()

if(REQUIRED AND NOT REQUIRED IN_LIST imports)
  message(FATAL_ERROR "${PROGRAM} does not import ${REQUIRED}: ${imports}")
endif()
set(others)
foreach(name IN LISTS imports)
  string(TOLOWER "${name}" lower)
  if(NOT lower IN_LIST system_dlls)
    list(APPEND others "${name}")
  endif()
endforeach()
if(others)
  message(FATAL_ERROR "${PROGRAM} imports DLLs that Windows does not have: ${others}")
endif()
message(STATUS "${PROGRAM} imports system DLLs and ${ALLOWED} only: ${imports}")
