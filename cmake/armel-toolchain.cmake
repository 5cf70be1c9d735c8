# Cross build for the terminal's CPU class: 32-bit ARM, soft-float EABI (Debian's armel).
# Programs built here run through qemu-arm with the cross libraries as their root.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(HOSTLINK_ARMEL_TRIPLE arm-linux-gnueabi)
set(HOSTLINK_ARMEL_ROOT /usr/${HOSTLINK_ARMEL_TRIPLE})

set(CMAKE_C_COMPILER ${HOSTLINK_ARMEL_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${HOSTLINK_ARMEL_TRIPLE}-g++)
# The loader of the cross root must find that root's own C library first: the
# system's libc6:armel (there for its gconv modules) may be of another release,
# and a loader and C library of two releases break at the first thread.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm -L ${HOSTLINK_ARMEL_ROOT} -E LD_LIBRARY_PATH=/lib)

set(CMAKE_FIND_ROOT_PATH ${HOSTLINK_ARMEL_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Every C++ object of this build comes from one compiler, so the note that GCC 7.1
# changed how some arguments are passed concerns no caller here.
set(CMAKE_CXX_FLAGS_INIT -Wno-psabi)
