# The Windows kit, dmTEVBus-<version>-win32.zip or -win64.zip by the
# build's bitness, from the cross build:
#   bin/                 dmTEVBus.dll, dmtevbus.exe, dmtevbus-target.exe
#   include/             dmTEVBus.h
#   lib/                 dmTEVBus.lib (Microsoft's linker), libdmTEVBus.dll.a
#                        (mingw), dmTEVBus.def (what both are made from)
#   lib/cmake/dmTEVBus/  the CMake package over the import libraries
#   example/             a host program with its CMakeLists.txt
#   README.md            the kit's own (packaging/windows/README.md.in)
#   LICENSE.txt          the project's licence
#   share/doc/dmTEVBus/licenses/
#                        the licence of everything linked in statically
# Run cpack -G ZIP in the build tree (scripts/package does).
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(dmtevbus_kit_bits 64)
  set(dmtevbus_other_kit_bits 32)
else()
  set(dmtevbus_kit_bits 32)
  set(dmtevbus_other_kit_bits 64)
endif()
set(dmtevbus_kit_name dmTEVBus-${PROJECT_VERSION}-win${dmtevbus_kit_bits})
set(dmtevbus_other_kit_name dmTEVBus-${PROJECT_VERSION}-win${dmtevbus_other_kit_bits})
set(dmtevbus_kit_sources ${PROJECT_SOURCE_DIR}/packaging/windows)
set(dmtevbus_kit_doc ${CMAKE_INSTALL_DATADIR}/doc/dmTEVBus)
configure_file(${dmtevbus_kit_sources}/README.md.in ${PROJECT_BINARY_DIR}/kit/README.md @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/kit/README.md DESTINATION . COMPONENT runtime)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION . RENAME LICENSE.txt COMPONENT runtime)
install(DIRECTORY ${dmtevbus_kit_sources}/example/ DESTINATION example COMPONENT development)

# The CMake package; its version file turns down a consumer of the other
# bitness in its own words, then applies CMake's usual version rules.
include(CMakePackageConfigHelpers)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/kit/version_rules.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
configure_file(${dmtevbus_kit_sources}/dmTEVBusConfigVersion.cmake.in
  ${PROJECT_BINARY_DIR}/kit/bitness_rule.cmake @ONLY)
file(READ ${PROJECT_BINARY_DIR}/kit/bitness_rule.cmake dmtevbus_bitness_rule)
file(READ ${PROJECT_BINARY_DIR}/kit/version_rules.cmake dmtevbus_version_rules)
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/kit/dmTEVBusConfigVersion.cmake
  CONTENT "${dmtevbus_bitness_rule}${dmtevbus_version_rules}" @ONLY)
install(FILES ${dmtevbus_kit_sources}/dmTEVBusConfig.cmake
  ${PROJECT_BINARY_DIR}/kit/dmTEVBusConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/dmTEVBus COMPONENT development)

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

# The debugging information of the DLL and the programs, for gdb: the
# build keeps each binary's DWARF in <binary>.debug beside it
# (dmtevbus_split_debug_info); the kit's
# binaries are stripped (CPACK_STRIP_FILES) and name that file in a
# .gnu_debuglink section. The .debug files make the "symbols" component,
# which a full install leaves out: scripts/package zips it as
# dmTEVBus-<version>-win32-symbols.zip or -win64-symbols.zip, whose folder is
# the kit's, so that it unpacks over the kit and each .debug file lands
# beside its binary. (GCC writes DWARF only; a PDB from its objects would
# name the public functions and nothing more.)
set(dmtevbus_kit_debug_binaries)
foreach(binary dmTEVBus dmtevbus dmtevbus-target)
  if(TARGET ${binary})
    install(FILES $<TARGET_FILE:${binary}>.debug DESTINATION ${CMAKE_INSTALL_BINDIR}
      COMPONENT symbols EXCLUDE_FROM_ALL)
    list(APPEND dmtevbus_kit_debug_binaries $<TARGET_FILE:${binary}>)
  endif()
endforeach()
# Runs after the binaries' own install rules (this file is included last).
install(CODE "
  foreach(built IN ITEMS ${dmtevbus_kit_debug_binaries})
    get_filename_component(name \${built} NAME)
    set(installed \$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/\${name})
    if(EXISTS \${installed})
      execute_process(COMMAND ${CMAKE_OBJCOPY} --strip-debug
                              --add-gnu-debuglink=\${built}.debug \${installed}
                      RESULT_VARIABLE result)
      if(NOT result EQUAL 0)
        message(FATAL_ERROR \"objcopy could not link \${installed} to its debugging information\")
      endif()
    endif()
  endforeach()
  " COMPONENT runtime)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_FILE_NAME ${dmtevbus_kit_name})
