# Cross build for Windows with mingw-w64. HOSTLINK_MINGW_ARCH picks the
# target: x86_64 (default) or i686. The -posix compilers carry the threads
# that GoogleTest needs; the library itself uses none.
set(CMAKE_SYSTEM_NAME Windows)
if(NOT HOSTLINK_MINGW_ARCH)
  set(HOSTLINK_MINGW_ARCH x86_64)
endif()
set(HOSTLINK_MINGW_ARCH ${HOSTLINK_MINGW_ARCH} CACHE STRING "mingw-w64 target: x86_64 or i686")
set(CMAKE_SYSTEM_PROCESSOR ${HOSTLINK_MINGW_ARCH})
set(mingw_prefix ${HOSTLINK_MINGW_ARCH}-w64-mingw32)
find_program(CMAKE_C_COMPILER NAMES ${mingw_prefix}-gcc-posix ${mingw_prefix}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${mingw_prefix}-g++-posix ${mingw_prefix}-g++ REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${mingw_prefix}-windres)
find_program(CMAKE_DLLTOOL NAMES ${mingw_prefix}-dlltool REQUIRED)
find_program(CMAKE_OBJDUMP NAMES ${mingw_prefix}-objdump)
set(CMAKE_FIND_ROOT_PATH /usr/${mingw_prefix})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Test programs run under wine (wine64 for x86_64; 32-bit wine for i686).
if(HOSTLINK_MINGW_ARCH STREQUAL "x86_64")
  find_program(HOSTLINK_WINE NAMES wine64 wine)
else()
  find_program(HOSTLINK_WINE NAMES wine)
endif()
if(HOSTLINK_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${HOSTLINK_WINE})
endif()
# The compiler's runtime (libgcc, libstdc++, winpthread) goes inside every
# program and DLL, so that they need only the system's DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
