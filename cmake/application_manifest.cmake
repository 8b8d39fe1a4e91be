# dmtevbus_add_application_manifest(<program>): on Windows, embeds
# cmake/application.manifest in the program, so that Windows hands it its
# arguments and file names in UTF-8 and lets it open long paths. Elsewhere
# it does nothing. (A DLL takes the manifest of the program that loads it.)
set(dmtevbus_application_manifest ${CMAKE_CURRENT_LIST_DIR}/application.manifest)

function(dmtevbus_add_application_manifest target)
  if(NOT WIN32)
    return()
  endif()
  set(resource ${CMAKE_CURRENT_BINARY_DIR}/${target}_manifest.rc)
  # 1 is the manifest a process starts with, 24 the manifest resource type.
  file(CONFIGURE OUTPUT ${resource}
    CONTENT "1 24 \"${dmtevbus_application_manifest}\"\n")
  target_sources(${target} PRIVATE ${resource})
  set_property(SOURCE ${resource} APPEND PROPERTY OBJECT_DEPENDS ${dmtevbus_application_manifest})
endfunction()
