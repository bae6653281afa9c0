# FFTW for the libraries that plan transforms: libfftw3 from its pkg-config
# file, libfftw3_threads (which makes the planner safe for concurrent
# callers) from the same directory, since the pkg-config file names only
# -lfftw3, and the runtime source compiled into each such library.
set(SUITE_FFTW_RUNTIME_SOURCE ${PROJECT_SOURCE_DIR}/common/src/fftw_runtime.cpp)

# Defines Suite::FftwThreads in the calling directory, linking
# libfftw3_threads ahead of PkgConfig::FFTW3 (so that static archives
# resolve in order) and the platform's threads.
function(suite_find_fftw_threads)
  if(TARGET Suite::FftwThreads)
    return()
  endif()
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
