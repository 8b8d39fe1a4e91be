# The Debian packages, one per install component:
#   libdmtevbus1     runtime      the shared library (SONAME libdmTEVBus.so.1)
#   libdmtevbus-dev  development  header, .so link, CMake package, pkg-config
#                                 file, dmTEVBus(3)
#   dmtevbus-tools   tools        dmtevbus and dmtevbus-target, their man pages
#   python3-dmtevbus python       the Python package (python/)
# Configure with -DCMAKE_INSTALL_PREFIX=/usr -DDMTEVBUS_DEBIAN_PACKAGES=ON and
# run cpack -G DEB (scripts/package does).
set(dmtevbus_debian_dir ${PROJECT_SOURCE_DIR}/packaging/debian)

# The changelog's newest entry names the version being packaged.
file(STRINGS ${dmtevbus_debian_dir}/changelog dmtevbus_changelog_top LIMIT_COUNT 1)
if(NOT dmtevbus_changelog_top MATCHES "^dmtevbus \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/debian/changelog has no entry for ${PROJECT_VERSION} on top")
endif()

# Debian wants each package's copyright and changelog (gzipped, reproducibly)
# in its own doc folder. The tools compile in code from libraries' headers,
# whose terms travel with them.
set(dmtevbus_debian_staging ${PROJECT_BINARY_DIR}/debian)
file(MAKE_DIRECTORY ${dmtevbus_debian_staging}/tools)
execute_process(COMMAND gzip -9 -n -c ${dmtevbus_debian_dir}/changelog
  OUTPUT_FILE ${dmtevbus_debian_staging}/changelog.gz COMMAND_ERROR_IS_FATAL ANY)
file(READ ${PROJECT_SOURCE_DIR}/packaging/copyright dmtevbus_copyright)
# The copyright file is machine-readable (DEP-5): the third-party files go
# verbatim into a comment of the paragraph for our own files, one space in
# and " ." for an empty line.
set(dmtevbus_tools_comment "Comment: The programs of dmtevbus-tools compile in code of two
 libraries' headers: CLI11 (both programs, header-only) and cpp-httplib
 (dmtevbus-target, whose compiled part comes from its own package). Their
 Debian copyright files, with the terms that apply, follow.")
foreach(package libcli11-dev libcpp-httplib-dev)
  if(NOT EXISTS /usr/share/doc/${package}/copyright)
    message(FATAL_ERROR "${package} is not installed: its copyright file goes into dmtevbus-tools")
  endif()
  file(READ /usr/share/doc/${package}/copyright text)
  string(STRIP "${text}" text)
  string(REPLACE "\n" "\n " text " ${text}")
  # Twice: neighbouring empty lines share their line breaks.
  foreach(pass 1 2)
    string(REGEX REPLACE "\n[ \t]*\n" "\n .\n" text "${text}")
  endforeach()
  string(APPEND dmtevbus_tools_comment "\n .\n ==> ${package} <==\n .\n${text}")
endforeach()
set(dmtevbus_own_files "License: Expat\n\nLicense: Expat\n")
string(REPLACE "${dmtevbus_own_files}" "License: Expat\n${dmtevbus_tools_comment}\n\nLicense: Expat\n"
  dmtevbus_tools_copyright "${dmtevbus_copyright}")
if(dmtevbus_tools_copyright STREQUAL dmtevbus_copyright)
  message(FATAL_ERROR "packaging/copyright has no paragraph for our own files under Expat")
endif()
file(WRITE ${dmtevbus_debian_staging}/tools/copyright "${dmtevbus_tools_copyright}")

foreach(entry runtime:libdmtevbus1 development:libdmtevbus-dev tools:dmtevbus-tools
              python:python3-dmtevbus)
  string(REPLACE ":" ";" entry "${entry}")
  list(GET entry 0 component)
  list(GET entry 1 package)
  set(copyright ${PROJECT_SOURCE_DIR}/packaging/copyright)
  if(component STREQUAL "tools")
    set(copyright ${dmtevbus_debian_staging}/tools/copyright)
  endif()
  install(FILES ${copyright} ${dmtevbus_debian_staging}/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component})
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime development tools python)
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "dmTEVBus developers <maintainers@dmtevbus.example>")
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The tool needs the library being packaged, which no installed package
# provides yet: dpkg-shlibdeps finds it in the build tree, and the tools
# package names it below.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR}/adapter)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY "=")
set(dmtevbus_same_library "libdmtevbus1 (= ${PROJECT_VERSION})")

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libdmtevbus1)
# Its dependencies: dpkg-shlibdeps' with the libcurl the library needs.
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/debian_runtime_depends.cmake)
set(CPACK_DMTEVBUS_STAGING ${dmtevbus_debian_staging})
set(CPACK_DMTEVBUS_RUNTIME_LIBRARY
  ${PROJECT_BINARY_DIR}/adapter/${CMAKE_SHARED_LIBRARY_PREFIX}dmTEVBus${CMAKE_SHARED_LIBRARY_SUFFIX}.${PROJECT_VERSION})
set(CPACK_DMTEVBUS_CURL_MINIMUM ${DMTEVBUS_CURL_MINIMUM})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${dmtevbus_debian_dir}/triggers)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION
  "bus adapter for one networked motion target
The shared library a motion-control host loads to reach one networked
target: eight C functions to create the adapter, read and write
configuration values, run a firmware download and delete the adapter.
It finds the target's web server through the target's service locator and
sends one REST request per call.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libdmtevbus-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "${dmtevbus_same_library}")
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION
  "bus adapter for one networked motion target - development files
The header dmTEVBus.h, the link to the shared library, the CMake package
(find_package(dmTEVBus)), the pkg-config file and the dmTEVBus(3) man
page, for building host programs against libdmtevbus1.")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME dmtevbus-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "${dmtevbus_same_library}")
set(CPACK_DEBIAN_TOOLS_DESCRIPTION
  "command-line tool and target simulator for dmTEVBus
dmtevbus reads and writes a target's configuration values and flashes its
firmware through libdmtevbus1. dmtevbus-target plays a target (its service
locator and its web server) on one IPv4 address, for demos and tests.")

set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-dmtevbus)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
set(CPACK_DEBIAN_PYTHON_PACKAGE_ARCHITECTURE all)
# importlib.resources.files needs 3.9; the simulator, for dmtevbus.testing,
# and pytest, for its fixture, are suggested.
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "python3 (>= 3.9), ${dmtevbus_same_library}")
set(CPACK_DEBIAN_PYTHON_PACKAGE_SUGGESTS "dmtevbus-tools, python3-pytest")
set(CPACK_DEBIAN_PYTHON_DESCRIPTION
  "Python package for dmTEVBus test benches and scripts
The module dmtevbus reaches a target through libdmtevbus1 with ctypes:
Target, a context manager with the six requests and a firmware flash with
progress and retries, and exceptions by cause. dmtevbus.testing runs the
target simulator with a control client and a pytest fixture.")
