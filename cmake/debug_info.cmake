# dmtevbus_split_debug_info(<target>): on Windows, copies the DLL's or
# program's debugging information (DWARF) into <file>.debug beside it after
# each link, for the kit's symbols zip (cmake/windows_zip.cmake), which
# strips the kit's own copy. Elsewhere it does nothing.
function(dmtevbus_split_debug_info target)
  if(NOT WIN32)
    return()
  endif()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE:${target}>
            $<TARGET_FILE:${target}>.debug
    VERBATIM)
endfunction()
