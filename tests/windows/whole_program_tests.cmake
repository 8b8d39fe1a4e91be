# Windows builds: each test program runs once under wine, as one ctest test
# named <arch>.<program> (below), instead of once per case. Every start of wine
# costs seconds (most of a minute without wine's preloader), which a run per
# case and a discovery run at build time would multiply by hundreds.
# Included by tests/CMakeLists.txt after GoogleTest, it stands in for
# gtest_discover_tests.

# The programs that cross-build; the loopback fixtures run inside them on
# Winsock. Left out of the Windows build, as they need POSIX:
#   platform_tests                 the POSIX socket layer (windows_socket_layer_tests
#                                  covers the Winsock one)
#   adapter_host_tests             dlopen (host_session runs a whole session
#                                  through LoadLibrary instead)
#   trace_load_unload_check        stands in for critical sections with POSIX mutexes
#   hardening_*                    fork, /proc and valgrind
set(DMTEVBUS_WINDOWS_TEST_PROGRAMS
  trace_tests
  adapter_tests
  adapter_create_tests
  adapter_exports_tests
  adapter_handle_tests
  adapter_block_body_tests
  adapter_refusal_tests
  client_tests
  discovery_tests
  windows_socket_layer_tests
  cli_status_text_tests
  cli_hosts_file_tests)

# Test names and labels say the architecture: win32.<test> for the 32-bit
# build, win64.<test> for the 64-bit one, each labelled windows and its
# architecture, so that a failure says which build it is.
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(dmtevbus_windows_arch win64)
else()
  set(dmtevbus_windows_arch win32)
endif()

# Cases left out of the wine run: "program=pattern:pattern" entries, a
# negative gtest filter per program; "*" leaves the whole program, or the
# whole-program test of that name (simulator_session, say), out.
#
# Where qemu's user-mode emulator runs wine's 32-bit code, some things fail
# in the emulation itself, whatever the program does (the 64-bit build,
# which wine64 runs without the emulator, runs them all, and so does the
# 32-bit one where the kernel runs 32-bit code): exceptions raised inside
# wine (OutputDebugStringA raises one to reach a debugger; the process dies
# with a smashed stack or a broken server pipe), many threads starting and
# cleaning up Winsock at once, and the service-locator query while the fake
# locator serves from a thread of the same process (the emulator takes a
# segmentation fault or a trap). win32.host_session runs the query and a
# whole session against the simulator instead, and win32.msvc_host a flash
# with its observer and report.
#   simulator_session  the Windows simulator serving the Linux tool: while
#                      its locator and web server threads wait on their
#                      sockets at once (select when this was seen; WSAPoll
#                      since, not yet tried under the emulator), wine's
#                      system-call path faults inside ntdll
#                      under the emulator ("Got unexpected trap -1", then
#                      "Unhandled exception 0x80000003" in a connection
#                      thread), so a server stops and the tool cannot reach
#                      it, every run; the same program passes under wine64
#                      and where i386 code runs natively.
#   adapter_handle_tests, adapter_tests=*FromEveryThread*, host_threads,
#   example_two_targets
#                      target handles on several threads of one process, and
#                      the status catalogue's first use from eight threads at
#                      once: the emulator takes a segmentation fault in a
#                      thread; the same programs with the threads run one
#                      after the other pass.
#   tool_session=fleet the tool's runs on many targets (a thread a target)
#                      within the tool's session: the emulator hangs in one;
#                      the rest of the session runs.
# scripts/windows empties the list where the kernel runs 32-bit code itself;
# the 64-bit build starts from an empty one.
set(dmtevbus_qemu_skipped_cases
  "trace_tests=ConsoleOutput.*;windows_socket_layer_tests=DebuggerOutput.*;discovery_tests=*ManyThreads*:LocatorQuery.*:Replies/ReplyReading.*:Table/Modes.*;adapter_create_tests=*;adapter_exports_tests=*;adapter_block_body_tests=*;adapter_handle_tests=*;adapter_refusal_tests=*;adapter_tests=*FromEveryThread*;host_threads=*;example_two_targets=*;simulator_session=*;tool_session=fleet")
if(dmtevbus_windows_arch STREQUAL "win64")
  set(dmtevbus_qemu_skipped_cases "")
endif()
set(DMTEVBUS_WINE_SKIPPED_CASES "${dmtevbus_qemu_skipped_cases}"
  CACHE STRING "program=pattern:pattern entries: gtest cases not run under wine (* for all)")

# Cases that assume POSIX where Windows differs: name look-up before any
# WSAStartup fails on Windows (WSANOTINITIALISED), while the library only
# looks names up inside an acquisition (windows_socket_layer_tests does so).
set(dmtevbus_windows_skipped_cases "discovery_tests=ResolveHostAddressLookUp.*")

# Adds the test <arch>.<name> running COMMAND, labelled windows, its
# architecture and LABELS, unless the skip list leaves <name> out whole.
function(dmtevbus_windows_test name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "TIMEOUT" "COMMAND;LABELS")
  if("${name}=*" IN_LIST DMTEVBUS_WINE_SKIPPED_CASES)
    return()
  endif()
  add_test(NAME ${dmtevbus_windows_arch}.${name} COMMAND ${arg_COMMAND})
  set_tests_properties(${dmtevbus_windows_arch}.${name} PROPERTIES
    LABELS "windows;${dmtevbus_windows_arch};${arg_LABELS}")
  if(arg_TIMEOUT)
    set_tests_properties(${dmtevbus_windows_arch}.${name} PROPERTIES TIMEOUT ${arg_TIMEOUT})
  endif()
endfunction()

function(gtest_discover_tests target)
  if(NOT target IN_LIST DMTEVBUS_WINDOWS_TEST_PROGRAMS)
    return()
  endif()
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "DISCOVERY_TIMEOUT" "PROPERTIES")
  set(labels)
  list(FIND arg_PROPERTIES LABELS at)
  if(at GREATER -1)
    math(EXPR at "${at} + 1")
    list(GET arg_PROPERTIES ${at} labels)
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
  dmtevbus_windows_test(${target} COMMAND ${target} ${arguments} LABELS ${labels} TIMEOUT 300)
endfunction()
