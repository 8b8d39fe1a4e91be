# Configures SOURCE into BUILD (emptied first) with Unix Makefiles, without
# tests, tools or benchmarks, and builds the man pages (when MAN_PAGES) and
# the shared library with make.
# Usage: cmake -DSOURCE=... -DBUILD=... -DMAN_PAGES=ON|OFF -P unix_makefiles.cmake
file(REMOVE_RECURSE ${BUILD})
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${BUILD} -G "Unix Makefiles"
    -DBUILD_TESTING=OFF -DDMTEVBUS_BUILD_TOOLS=OFF -DDMTEVBUS_BUILD_BENCHMARKS=OFF
    -DDMTEVBUS_BUILD_MAN_PAGES=${MAN_PAGES} -DDMTEVBUS_WARNINGS_AS_ERRORS=ON
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "configuring with Unix Makefiles failed")
endif()
set(targets dmTEVBus)
if(MAN_PAGES)
  list(APPEND targets dmtevbus_man_pages)
endif()
execute_process(
  COMMAND ${CMAKE_COMMAND} --build ${BUILD} --target ${targets} -j 2
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "building ${targets} with make failed")
endif()
file(REMOVE_RECURSE ${BUILD})
