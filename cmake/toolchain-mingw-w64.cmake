# What the Windows toolchain files share: Debian's mingw-w64 (the posix
# thread model, for std::thread in tests), static linking, the prefix of the
# cross-built dependencies and wine as the programs' emulator. The including
# file sets CMAKE_SYSTEM_PROCESSOR, dmtevbus_mingw (the target triple) and
# dmtevbus_wine_names (the wine loaders that run its programs, best first).
#
# Everything is linked statically, so that the DLL and the test programs
# need no runtime DLLs besides the system's. Test programs run under wine,
# in a prefix of their own inside the build tree.
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${dmtevbus_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${dmtevbus_mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${dmtevbus_mingw}-windres)

# The prefix of the cross-built dependencies; try_compile projects see it too.
set(DMTEVBUS_WINDOWS_DEPS "" CACHE PATH "Install prefix of the cross-built dependencies")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES DMTEVBUS_WINDOWS_DEPS)

set(CMAKE_FIND_ROOT_PATH /usr/${dmtevbus_mingw})
if(DMTEVBUS_WINDOWS_DEPS)
  list(APPEND CMAKE_FIND_ROOT_PATH ${DMTEVBUS_WINDOWS_DEPS})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# ctest and test discovery run the programs through wine: no output of its
# own, a prefix in the build tree (one per build, so one per architecture),
# and the debugger channel left alone.
find_program(DMTEVBUS_WINE NAMES ${dmtevbus_wine_names} PATHS /usr/lib/wine)
if(DMTEVBUS_WINE AND NOT CMAKE_CROSSCOMPILING_EMULATOR)
  set(CMAKE_CROSSCOMPILING_EMULATOR
      env WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml= WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix
      ${dmtevbus_wine_environment} ${DMTEVBUS_WINE})
endif()
