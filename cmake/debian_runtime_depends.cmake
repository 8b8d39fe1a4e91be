# Read by cpack before it packages (CPACK_PROJECT_CONFIG_FILE of
# cmake/debian_packages.cmake). libdmtevbus1 depends on what dpkg-shlibdeps
# finds, with one correction: libcurl's symbols say 7.16.2, since the
# library calls no function younger than that, but the pre-request callback
# it sets through curl_easy_setopt came with 7.80.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
set(dmtevbus_work ${CPACK_DMTEVBUS_STAGING}/runtime-depends)
file(REMOVE_RECURSE ${dmtevbus_work})
# dpkg-shlibdeps runs in a source package's folder; an empty control file
# makes one.
file(WRITE ${dmtevbus_work}/debian/control "")
execute_process(COMMAND dpkg-shlibdeps -O ${CPACK_DMTEVBUS_RUNTIME_LIBRARY}
  WORKING_DIRECTORY ${dmtevbus_work}
  OUTPUT_VARIABLE dmtevbus_shlibdeps OUTPUT_STRIP_TRAILING_WHITESPACE
  RESULT_VARIABLE dmtevbus_result)
if(NOT dmtevbus_result EQUAL 0)
  message(FATAL_ERROR "dpkg-shlibdeps failed on ${CPACK_DMTEVBUS_RUNTIME_LIBRARY}")
endif()
string(REGEX REPLACE "^.*Depends=" "" dmtevbus_found "${dmtevbus_shlibdeps}")
string(REGEX REPLACE "libcurl4 \\([^)]*\\)" "libcurl4 (>= ${CPACK_DMTEVBUS_CURL_MINIMUM})"
  dmtevbus_depends "${dmtevbus_found}")
if(NOT dmtevbus_depends MATCHES "libcurl4 \\(>= ${CPACK_DMTEVBUS_CURL_MINIMUM}\\)")
  message(FATAL_ERROR "dpkg-shlibdeps named no versioned libcurl4: ${dmtevbus_found}")
endif()
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS "${dmtevbus_depends}")
