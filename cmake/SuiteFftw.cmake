# FFTW for whatever plans transforms: the libraries that link it, their
# fuzz targets and the hosts of the tests that link it themselves. Every
# directory that needs it calls suite_find_fftw(), which defines there (and
# below):
#   PkgConfig::FFTW3    libfftw3 from its pkg-config file;
#   Suite::FftwThreads  libfftw3_threads, which makes the planner safe for
#                       concurrent callers, found in the same directory as
#                       libfftw3 (the pkg-config file names only -lfftw3) and
#                       linked ahead of it, so that static archives resolve
#                       in order, with the platform's threads.
# A library's core takes FFTW through suite_link_fftw(core).
set(SUITE_FFTW_RUNTIME_SOURCE ${PROJECT_SOURCE_DIR}/common/src/fftw_runtime.cpp)

function(suite_find_fftw)
  if(TARGET Suite::FftwThreads)
    return()
  endif()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(FFTW3 REQUIRED IMPORTED_TARGET fftw3)
  find_package(Threads REQUIRED)
  pkg_get_variable(fftw_libdir fftw3 libdir)
  set(fftw_dirs ${FFTW3_LIBRARY_DIRS} ${FFTW3_STATIC_LIBRARY_DIRS} ${fftw_libdir})
  set(fftw_static OFF)
  foreach(library IN LISTS FFTW3_LINK_LIBRARIES)
    get_filename_component(name ${library} NAME)
    if(name MATCHES "fftw3")
      get_filename_component(directory ${library} DIRECTORY)
      list(PREPEND fftw_dirs ${directory})
      if(name MATCHES "\\.a$" AND NOT name MATCHES "\\.dll\\.a$")
        set(fftw_static ON)
      endif()
    endif()
  endforeach()
  # A static libfftw3 takes the static threads library with it.
  set(names fftw3_threads)
  if(fftw_static)
    set(names libfftw3_threads.a fftw3_threads)
  endif()
  find_library(SUITE_FFTW3_THREADS_LIBRARY NAMES ${names} PATHS ${fftw_dirs} NO_DEFAULT_PATH)
  find_library(SUITE_FFTW3_THREADS_LIBRARY NAMES ${names})
  if(NOT SUITE_FFTW3_THREADS_LIBRARY)
    message(FATAL_ERROR "libfftw3_threads not found next to libfftw3 (${fftw_dirs})")
  endif()
  add_library(Suite::FftwThreads UNKNOWN IMPORTED)
  set_target_properties(Suite::FftwThreads PROPERTIES
    IMPORTED_LOCATION ${SUITE_FFTW3_THREADS_LIBRARY}
    INTERFACE_LINK_LIBRARIES "PkgConfig::FFTW3;Threads::Threads;${CMAKE_DL_LIBS}")
endfunction()

# The core of a library that plans transforms links both FFTW libraries, and
# every binary that links the core (the library, its tests, benchmarks and
# fuzz targets) compiles the runtime source common/src/fftw_runtime.cpp
# itself: nothing references its load and unload code, so from inside the
# archive it would be left out.
function(suite_link_fftw core)
  suite_find_fftw()
  target_link_libraries(${core} PUBLIC Suite::FftwThreads PkgConfig::FFTW3)
  target_sources(${core} INTERFACE ${SUITE_FFTW_RUNTIME_SOURCE})
endfunction()
