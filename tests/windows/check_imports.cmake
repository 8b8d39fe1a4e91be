# Fails unless the program imports only dmTEVBus.dll and DLLs that every
# Windows has: the C++ runtime, libcurl, cJSON and the thread library are
# linked in statically, and the library is reached through its DLL.
cmake_minimum_required(VERSION 3.19)
# Run as: cmake -DOBJDUMP=<mingw objdump> -DPROGRAM=<program.exe> -P check_imports.cmake
set(system_dlls
  advapi32.dll bcrypt.dll crypt32.dll kernel32.dll msvcrt.dll secur32.dll user32.dll
  ws2_32.dll)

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

if(NOT "dmTEVBus.dll" IN_LIST imports)
  message(FATAL_ERROR "${PROGRAM} does not import dmTEVBus.dll: ${imports}")
endif()
set(others)
foreach(name IN LISTS imports)
  string(TOLOWER "${name}" lower)
  if(NOT name STREQUAL "dmTEVBus.dll" AND NOT lower IN_LIST system_dlls)
    list(APPEND others "${name}")
  endif()
endforeach()
if(others)
  message(FATAL_ERROR "${PROGRAM} imports DLLs that Windows does not have: ${others}")
endif()
message(STATUS "${PROGRAM} imports dmTEVBus.dll and system DLLs only: ${imports}")
