# Cross-builds the project as 32-bit Windows programs and dmTEVBus.dll with
# Debian's mingw-w64 (cmake/toolchain-mingw-w64.cmake says how).
#
#   cmake --preset windows-i686   (into build/windows/dll, with the dependencies
#     of build/windows/deps/prefix; -DDMTEVBUS_WINDOWS_DEPS=PREFIX for others)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(dmtevbus_mingw i686-w64-mingw32)
# Debian's wine runs 32-bit programs with its i386 loader.
set(dmtevbus_wine_names wine)
set(dmtevbus_wine_environment)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw-w64.cmake)
