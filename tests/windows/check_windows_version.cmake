# Fails unless the DLL or program declares the oldest Windows it runs on,
# MINIMUM (major.minor), as both its operating-system and its subsystem
# version, so that older Windows refuses it at load. With MANIFEST, the
# program must also carry the manifest that gives it UTF-8 arguments and
# file names and long paths.
cmake_minimum_required(VERSION 3.19)
# Run as: cmake -DOBJDUMP=<mingw objdump> -DPROGRAM=<file.exe or .dll>
#         -DMINIMUM=<major.minor> [-DMANIFEST=ON] -P check_windows_version.cmake
execute_process(COMMAND ${OBJDUMP} -p ${PROGRAM}
  OUTPUT_VARIABLE listing RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "objdump failed on ${PROGRAM}")
endif()
string(REPLACE "." ";" minimum "${MINIMUM}")
list(GET minimum 0 major)
list(GET minimum 1 minor)
foreach(field OSystem Subsystem)
  if(NOT listing MATCHES "Major${field}Version[ \t]+([0-9]+)\n[^\n]*Minor${field}Version[ \t]+([0-9]+)")
    message(FATAL_ERROR "objdump shows no ${field} version of ${PROGRAM}:\n${listing}")
  endif()
  if(NOT CMAKE_MATCH_1 EQUAL major OR NOT CMAKE_MATCH_2 EQUAL minor)
    message(FATAL_ERROR
      "${PROGRAM} declares ${field} version ${CMAKE_MATCH_1}.${CMAKE_MATCH_2}, not ${MINIMUM}")
  endif()
endforeach()
message(STATUS "${PROGRAM} declares Windows ${MINIMUM}")

if(MANIFEST)
  foreach(setting
      "<activeCodePage[^>]*>UTF-8</activeCodePage>"
      "<longPathAware[^>]*>true</longPathAware>"
      "<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>")
    file(STRINGS ${PROGRAM} found REGEX "${setting}")
    if(NOT found)
      message(FATAL_ERROR "the manifest of ${PROGRAM} lacks ${setting}")
    endif()
  endforeach()
  message(STATUS "${PROGRAM} carries its manifest")
endif()
