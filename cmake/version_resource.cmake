# dmtevbus_add_version_resource(<target> <description>): on Windows, gives
# the DLL or program the version resource that File Properties and
# installers read, from the one template cmake/version.rc.in and the
# project's version. Elsewhere it does nothing.
set(dmtevbus_version_rc_template ${CMAKE_CURRENT_LIST_DIR}/version.rc.in)

function(dmtevbus_add_version_resource target description)
  if(NOT WIN32)
    return()
  endif()
  get_target_property(type ${target} TYPE)
  get_target_property(output_name ${target} OUTPUT_NAME)
  if(NOT output_name)
    set(output_name ${target})
  endif()
  if(type STREQUAL "SHARED_LIBRARY")
    set(dmtevbus_rc_file_type VFT_DLL)
    set(dmtevbus_rc_file_name ${output_name}${CMAKE_SHARED_LIBRARY_SUFFIX})
  else()
    set(dmtevbus_rc_file_type VFT_APP)
    set(dmtevbus_rc_file_name ${output_name}${CMAKE_EXECUTABLE_SUFFIX})
  endif()
  set(dmtevbus_rc_internal_name ${output_name})
  set(dmtevbus_rc_description "${description}")
  set(resource ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc)
  configure_file(${dmtevbus_version_rc_template} ${resource} @ONLY)
  target_sources(${target} PRIVATE ${resource})
endfunction()
