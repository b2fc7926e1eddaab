# 32-bit Windows console build, cross-compiled with Debian's MinGW-w64
# (g++-mingw-w64-i686). Every executable is linked statically, so that it
# needs no DLL beyond Windows' own; tests run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(KRALOPAK_MINGW_PREFIX i686-w64-mingw32)
# The POSIX thread model: GoogleTest needs std::mutex, which the win32 model
# of this GCC lacks. The tool itself starts no thread.
set(CMAKE_C_COMPILER ${KRALOPAK_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KRALOPAK_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${KRALOPAK_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${KRALOPAK_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Test programs run under Wine, quietly, in a prefix of their own inside the
# build tree, so that a run starts from a clean Wine setup.
find_program(KRALOPAK_WINE wine)
if(KRALOPAK_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR
      env WINEDEBUG=-all WINEPREFIX=${CMAKE_BINARY_DIR}/wine ${KRALOPAK_WINE})
endif()
