# The Windows kit, dmTEVBus-<version>-win32.zip, from the cross build:
#   bin/                 dmTEVBus.dll, dmtevbus.exe, dmtevbus-target.exe
#   include/             dmTEVBus.h
#   lib/                 dmTEVBus.lib (Microsoft's linker), libdmTEVBus.dll.a
#                        (mingw), dmTEVBus.def (what both are made from)
#   share/doc/dmTEVBus/  README.md, COPYRIGHT.txt and, in licenses/, the
#                        licence of everything linked in statically
# Run cpack -G ZIP in the build tree (scripts/package does).
set(dmtevbus_kit_doc ${CMAKE_INSTALL_DATADIR}/doc/dmTEVBus)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${dmtevbus_kit_doc}
  COMPONENT runtime)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright DESTINATION ${dmtevbus_kit_doc}
  RENAME COPYRIGHT.txt COMPONENT runtime)

# name:file of its terms. Everything is linked statically, so each licence
# travels with the binaries: the dependencies built from Debian's sources
# keep their Debian copyright file in the prefix (scripts/windows); CLI11's
# headers, zlib and the toolchain's pieces come from Debian packages here.
set(dmtevbus_kit_licenses
  libcurl:${DMTEVBUS_WINDOWS_DEPS}/share/doc/curl/copyright
  cJSON:${DMTEVBUS_WINDOWS_DEPS}/share/doc/cjson/copyright
  mingw-w64-runtime:/usr/share/doc/mingw-w64-common/copyright
  gcc-runtime-libraries:/usr/share/doc/gcc-mingw-w64-base/copyright
  GPL-3:/usr/share/common-licenses/GPL-3)
if(TARGET dmtevbus OR TARGET dmtevbus-target)
  list(APPEND dmtevbus_kit_licenses CLI11:/usr/share/doc/libcli11-dev/copyright)
endif()
if(TARGET dmtevbus-target)
  list(APPEND dmtevbus_kit_licenses
    cpp-httplib:${DMTEVBUS_WINDOWS_DEPS}/share/doc/cpp-httplib/copyright
    zlib:/usr/share/doc/libz-mingw-w64/copyright)
endif()
foreach(entry IN LISTS dmtevbus_kit_licenses)
  string(FIND "${entry}" ":" at)
  string(SUBSTRING "${entry}" 0 ${at} name)
  math(EXPR at "${at} + 1")
  string(SUBSTRING "${entry}" ${at} -1 file)
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "The licence of ${name} is missing: ${file}")
  endif()
  install(FILES ${file} DESTINATION ${dmtevbus_kit_doc}/licenses RENAME ${name}.txt
    COMPONENT runtime)
endforeach()

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_FILE_NAME dmTEVBus-${PROJECT_VERSION}-win32)
