# Cross build for 64-bit Windows with Debian's mingw-w64 compilers. The -posix
# variants are used: the default -win32 ones have no std::thread or
# std::mutex. Programs and libraries link the compiler's runtime statically,
# so an .exe or .dll needs no DLL of it beside it, and run on the build
# machine through wine.
#
# KESTRIN_WINDOWS_DEPS names the prefix that scripts/windows-deps filled
# (SDL2, FFmpeg, GoogleTest and the header-only libraries).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(KESTRIN_MINGW_TRIPLE x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${KESTRIN_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KESTRIN_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${KESTRIN_MINGW_TRIPLE}-windres)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_CROSSCOMPILING_EMULATOR wine)

set(KESTRIN_WINDOWS_DEPS "$ENV{KESTRIN_WINDOWS_DEPS}" CACHE PATH
    "Prefix of the Windows libraries built by scripts/windows-deps")
set(CMAKE_FIND_ROOT_PATH /usr/${KESTRIN_MINGW_TRIPLE})
if(KESTRIN_WINDOWS_DEPS)
  list(PREPEND CMAKE_FIND_ROOT_PATH ${KESTRIN_WINDOWS_DEPS})
  set(ENV{PKG_CONFIG_LIBDIR}
      "${KESTRIN_WINDOWS_DEPS}/lib/pkgconfig:/usr/${KESTRIN_MINGW_TRIPLE}/lib/pkgconfig")
endif()
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
# Programs come from the build machine; libraries and headers only from the
# Windows prefixes.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
