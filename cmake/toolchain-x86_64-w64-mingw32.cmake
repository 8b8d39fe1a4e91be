# Cross-builds the project as 64-bit Windows programs and dmTEVBus.dll with
# Debian's mingw-w64 (cmake/toolchain-mingw-w64.cmake says how).
#
#   cmake --preset windows-x86_64   (into build/windows/dll-x64, with the dependencies
#     of build/windows/deps/prefix-x64; -DDMTEVBUS_WINDOWS_DEPS=PREFIX for others)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(dmtevbus_mingw x86_64-w64-mingw32)
# wine64 itself, not the wine wrapper: the wrapper starts the i386 loader
# first where wine32 is installed, which needs 32-bit support (or an
# emulator) for a program that has no 32-bit code. Debian keeps it out of
# PATH, in /usr/lib/wine. The prefix is a 64-bit one.
set(dmtevbus_wine_names wine64)
set(dmtevbus_wine_environment WINEARCH=win64)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw-w64.cmake)
