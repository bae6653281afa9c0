# Numeric code must round exactly as written: no contraction into fused
# multiply-adds, no reassociation, no host-specific instruction set.
set(SUITE_NUMERIC_FLAGS -O2 -ffp-contract=off -fno-fast-math)
set(SUITE_WARNING_FLAGS -Wall -Wextra)

if(SUITE_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# Internal code of one library: every .cpp under the given folders but the
# exports' file, which only the shared library compiles, compiled once into a
# static archive that the shared library, its tests, benchmarks and fuzz
# targets take, with everything hidden. New sources are picked up without
# touching the library's CMakeLists.txt.
#   suite_add_core(target EXPORTS file FOLDERS folder...)
function(suite_add_core target)
  cmake_parse_arguments(CORE "" "EXPORTS" "FOLDERS" ${ARGN})
  list(TRANSFORM CORE_FOLDERS APPEND /*.cpp OUTPUT_VARIABLE patterns)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${patterns})
  cmake_path(ABSOLUTE_PATH CORE_EXPORTS OUTPUT_VARIABLE exports)
  list(REMOVE_ITEM sources ${exports})
  add_library(${target} STATIC ${sources})
  set_target_properties(${target} PROPERTIES SUITE_EXPORTS_SOURCE ${exports})
  target_compile_options(${target} PRIVATE ${SUITE_NUMERIC_FLAGS} ${SUITE_WARNING_FLAGS})
  set_target_properties(${target} PROPERTIES
    CXX_VISIBILITY_PRESET hidden
    C_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  target_link_libraries(${target} PUBLIC suite_common)
endfunction()

# A host-loadable library from its core and the core's exports' file: the
# platform suffix, no "lib" prefix, only the symbols its public header marks
# for export.
#   suite_add_host_library(target core)
function(suite_add_host_library target core)
  get_target_property(exports ${core} SUITE_EXPORTS_SOURCE)
  add_library(${target} SHARED ${exports})
  target_compile_options(${target} PRIVATE ${SUITE_NUMERIC_FLAGS} ${SUITE_WARNING_FLAGS})
  set_target_properties(${target} PROPERTIES
    PREFIX ""
    CXX_VISIBILITY_PRESET hidden
    C_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  if(NOT APPLE AND NOT WIN32)
    # Static archives linked in (our cores) keep their symbols to themselves.
    target_link_options(${target} PRIVATE -Wl,--exclude-libs,ALL -Wl,--no-undefined)
  endif()
  # The whole archive: load-time code (registration, FFTW's runtime) lives
  # in objects that no export references directly.
  target_link_libraries(${target} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${core}>")
  if(WIN32)
    # Stripped, with the .def and the import library for Microsoft's linker
    # (cmake/SuiteWindowsShipping.cmake) from the library's exports.txt.
    suite_ship_windows_library(${target} ${CMAKE_CURRENT_SOURCE_DIR}/include/exports.txt)
  endif()
endfunction()

# A library's tests/, benchmarks/ and fuzz/ folders, each when its option
# asks for it and the folder exists; every library adds them this way.
function(suite_add_library_folders)
  if(SUITE_TESTS AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/tests)
    add_subdirectory(tests)
  endif()
  if(SUITE_BENCHMARKS AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/benchmarks)
    add_subdirectory(benchmarks)
  endif()
  if(SUITE_FUZZ AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz)
    add_subdirectory(fuzz)
  endif()
endfunction()

# Compares the dynamic symbol table of a built library with the list of
# documented exports in its public header.
function(suite_add_export_test target expected_file)
  add_test(NAME ${target}_exports
    COMMAND ${CMAKE_COMMAND}
      -DLIBRARY=$<TARGET_FILE:${target}>
      -DEXPECTED=${expected_file}
      -DOBJDUMP=${CMAKE_OBJDUMP}
      -P ${PROJECT_SOURCE_DIR}/cmake/CheckExports.cmake)
endfunction()
