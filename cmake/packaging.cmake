# CPack: the Debian packages on Linux (cmake/debian_packages.cmake), the
# zip on Windows (cmake/windows_zip.cmake). Included last, once every
# install rule is known.
set(CPACK_PACKAGE_NAME dmTEVBus)
set(CPACK_PACKAGE_VENDOR "dmTEVBus developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
# Packages carry no debugging symbols.
set(CPACK_STRIP_FILES ON)
set(CPACK_VERBATIM_VARIABLES ON)

if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/windows_zip.cmake)
elseif(DMTEVBUS_DEBIAN_PACKAGES)
  include(${CMAKE_CURRENT_LIST_DIR}/debian_packages.cmake)
else()
  return()
endif()
include(CPack)
