# Windows builds: each test program runs once under wine, as one ctest test
# named windows.<program>, instead of once per case. Every start of wine
# costs seconds (most of a minute without wine's preloader), which a run per
# case and a discovery run at build time would multiply by hundreds.
# Included by tests/CMakeLists.txt after GoogleTest, it stands in for
# gtest_discover_tests.

# The programs that cross-build; the loopback fixtures run inside them on
# Winsock. Left out of the Windows build, as they need POSIX:
#   platform_tests                 the POSIX socket layer (windows_socket_layer_tests
#                                  covers the Winsock one)
#   adapter_host_tests             dlopen (windows.host_session runs a whole session
#                                  through LoadLibrary instead)
#   trace_load_unload_check        stands in for critical sections with POSIX mutexes
#   hardening_*                    fork, /proc and valgrind
set(DMTEVBUS_WINDOWS_TEST_PROGRAMS
  trace_tests
  adapter_tests
  adapter_create_tests
  adapter_exports_tests
  adapter_handle_tests
  client_tests
  discovery_tests
  windows_socket_layer_tests
  cli_status_text_tests)

# Cases left out of the wine run, per program, as a negative gtest filter;
# "*" leaves the whole program out. Where qemu's user-mode emulator runs
# wine's 32-bit code, some things fail in the emulation itself, whatever the
# program does (a 64-bit build, which wine runs without the emulator,
# passes them all): exceptions raised inside wine (OutputDebugStringA raises one to
# reach a debugger; the process dies with a smashed stack or a broken server
# pipe), many threads starting and cleaning up Winsock at once, and the
# service-locator query while the fake locator serves from a thread of the
# same process (the emulator takes a segmentation fault or a trap), and
# windows.host_threads, two target handles on two threads.
# windows.host_session runs the query and a whole session against the
# simulator instead. scripts/windows empties this where the kernel runs
# 32-bit code itself.
set(DMTEVBUS_WINE_SKIPPED_CASES
  "trace_tests=ConsoleOutput.*;windows_socket_layer_tests=DebuggerOutput.*;discovery_tests=*ManyThreads*:LocatorQuery.*:Replies/ReplyReading.*:Table/Modes.*;adapter_create_tests=*;adapter_exports_tests=*;adapter_handle_tests=*;windows_host_threads=*"
  CACHE STRING "program=pattern:pattern entries: gtest cases not run under wine (* for all)")

# Cases that assume POSIX where Windows differs: name look-up before any
# WSAStartup fails on Windows (WSANOTINITIALISED), while the library only
# looks names up inside an acquisition (windows_socket_layer_tests does so).
set(dmtevbus_windows_skipped_cases "discovery_tests=ResolveHostAddressLookUp.*")

function(gtest_discover_tests target)
  if(NOT target IN_LIST DMTEVBUS_WINDOWS_TEST_PROGRAMS)
    return()
  endif()
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "DISCOVERY_TIMEOUT" "PROPERTIES")
  set(labels windows)
  list(FIND arg_PROPERTIES LABELS at)
  if(at GREATER -1)
    math(EXPR at "${at} + 1")
    list(GET arg_PROPERTIES ${at} more)
    list(APPEND labels ${more})
  endif()
  set(skipped)
  foreach(entry IN LISTS dmtevbus_windows_skipped_cases DMTEVBUS_WINE_SKIPPED_CASES)
    if(entry MATCHES "^${target}=(.+)$")
      list(APPEND skipped ${CMAKE_MATCH_1})
    endif()
  endforeach()
  if("*" IN_LIST skipped)
    return()
  endif()
  set(arguments)
  if(skipped)
    string(REPLACE ";" ":" skipped "${skipped}")
    set(arguments "--gtest_filter=-${skipped}")
  endif()
  add_test(NAME windows.${target} COMMAND ${target} ${arguments})
  set_tests_properties(windows.${target} PROPERTIES LABELS "${labels}" TIMEOUT 300)
endfunction()
