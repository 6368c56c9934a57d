# Cross-builds PORTWERK for 64-bit Windows with Debian's mingw-w64 (posix thread model).
# Programs and DLLs link the C++ runtime, libgcc and winpthread statically, so a Windows machine
# needs no mingw DLLs beside them. Only the mingw sysroot (and, with
# -DPORTWERK_MINGW_QT_PREFIX=DIR, a Qt built for mingw) is searched: no host library can leak in.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(PORTWERK_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${PORTWERK_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${PORTWERK_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${PORTWERK_MINGW_TRIPLET}-windres)

# try_compile projects read this file again; they need the Qt prefix too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES PORTWERK_MINGW_QT_PREFIX)

set(CMAKE_FIND_ROOT_PATH /usr/${PORTWERK_MINGW_TRIPLET})
if(PORTWERK_MINGW_QT_PREFIX)
    list(APPEND CMAKE_FIND_ROOT_PATH "${PORTWERK_MINGW_QT_PREFIX}")
    list(APPEND CMAKE_PREFIX_PATH "${PORTWERK_MINGW_QT_PREFIX}")
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config would otherwise report the host's libraries (simavr, libelf) as usable.
set(ENV{PKG_CONFIG_LIBDIR} /usr/${PORTWERK_MINGW_TRIPLET}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# Also for DLLs and plugins (Qt's): every module carries its own copy of the runtimes, which
# x64's table-based unwinding and msvcrt's one heap allow.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -static)
set(CMAKE_MODULE_LINKER_FLAGS_INIT -static)
