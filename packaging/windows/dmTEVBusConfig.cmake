# dmTEVBus::dmTEVBus: the kit's bin/dmTEVBus.dll over its import library,
# dmTEVBus.lib for Microsoft's linker (MSVC, clang-cl) and libdmTEVBus.dll.a
# for mingw-w64, with include/ for the header. find_package(dmTEVBus) finds
# it with CMAKE_PREFIX_PATH (or dmTEVBus_DIR) at the unpacked kit;
# dmTEVBusConfigVersion.cmake turns a kit of the other bitness down.
get_filename_component(_dmTEVBus_prefix "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)
if(NOT TARGET dmTEVBus::dmTEVBus)
  if(MINGW)
    set(_dmTEVBus_import_library "${_dmTEVBus_prefix}/lib/libdmTEVBus.dll.a")
  else()
    set(_dmTEVBus_import_library "${_dmTEVBus_prefix}/lib/dmTEVBus.lib")
  endif()
  add_library(dmTEVBus::dmTEVBus SHARED IMPORTED)
  set_target_properties(dmTEVBus::dmTEVBus PROPERTIES
    IMPORTED_LOCATION "${_dmTEVBus_prefix}/bin/dmTEVBus.dll"
    IMPORTED_IMPLIB "${_dmTEVBus_import_library}"
    INTERFACE_INCLUDE_DIRECTORIES "${_dmTEVBus_prefix}/include")
  unset(_dmTEVBus_import_library)
endif()
unset(_dmTEVBus_prefix)
