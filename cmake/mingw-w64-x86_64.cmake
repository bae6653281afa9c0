# Cross build for 64-bit Windows with Debian's mingw-w64 (posix threads
# flavour). The dependencies come from SUITE_WINDOWS_PREFIX, which
# scripts/build-windows.sh fills; tests run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(suite_mingw x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${suite_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${suite_mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${suite_mingw}-windres)
set(CMAKE_AR ${suite_mingw}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${suite_mingw}-ranlib CACHE FILEPATH "")
set(CMAKE_OBJDUMP ${suite_mingw}-objdump CACHE FILEPATH "")
set(CMAKE_OBJCOPY ${suite_mingw}-objcopy CACHE FILEPATH "")

if(NOT SUITE_WINDOWS_PREFIX AND DEFINED ENV{SUITE_WINDOWS_PREFIX})
  set(SUITE_WINDOWS_PREFIX $ENV{SUITE_WINDOWS_PREFIX})
endif()
if(SUITE_WINDOWS_PREFIX)
  set(SUITE_WINDOWS_PREFIX ${SUITE_WINDOWS_PREFIX} CACHE PATH "Cross-built dependencies")
  list(APPEND CMAKE_FIND_ROOT_PATH ${SUITE_WINDOWS_PREFIX})
  # pkg-config (FFTW) sees only the cross-built packages, never the host's.
  set(ENV{PKG_CONFIG_LIBDIR} ${SUITE_WINDOWS_PREFIX}/lib/pkgconfig)
  set(ENV{PKG_CONFIG_PATH} "")
endif()
list(APPEND CMAKE_FIND_ROOT_PATH /usr/${suite_mingw})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# GCC cannot align the Windows x64 stack to 32 bytes, so AVX spills with
# aligned moves can fault; the assembler turns them into unaligned moves,
# which round identically.
set(CMAKE_C_FLAGS_INIT "-Wa,-muse-unaligned-vector-move")
set(CMAKE_CXX_FLAGS_INIT "-Wa,-muse-unaligned-vector-move")

# The GCC, C++ and winpthreads runtimes are linked in, so that a DLL or
# program needs nothing beyond what Windows itself provides. No link time
# stamp, so that two builds of a tree give the same bytes.
set(suite_windows_link_flags "-static -static-libgcc -static-libstdc++ -Wl,--no-insert-timestamp")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${suite_windows_link_flags}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${suite_windows_link_flags}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${suite_windows_link_flags}")

find_program(SUITE_WINE NAMES wine wine64)
if(SUITE_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${SUITE_WINE})
endif()
# Test lists are read when CTest runs (under Wine), not while building.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
