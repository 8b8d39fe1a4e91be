# Renders one scdoc source into a gzipped man page.
# Usage: cmake -DSCDOC=... -DGZIP=... -DSOURCE=x.1.scd -DPAGE=x.1 -P render.cmake
# The gzip file carries no name or time, so the page is the same on every
# build of the same source.
# Ninja makes an output's folder before the command runs, Make does not.
get_filename_component(folder ${PAGE} DIRECTORY)
file(MAKE_DIRECTORY ${folder})
execute_process(COMMAND ${SCDOC} INPUT_FILE ${SOURCE} OUTPUT_FILE ${PAGE}
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "scdoc could not render ${SOURCE}")
endif()
execute_process(COMMAND ${GZIP} -9 -n -f ${PAGE} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "gzip could not compress ${PAGE}")
endif()
