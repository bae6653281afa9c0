# Numeric code must round exactly as written: no contraction into fused
# multiply-adds, no reassociation, no host-specific instruction set.
set(SUITE_NUMERIC_FLAGS -O2 -ffp-contract=off -fno-fast-math)
set(SUITE_WARNING_FLAGS -Wall -Wextra)

if(SUITE_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# Internal code of one library: compiled once into a static archive that
# both the shared library and its unit tests link, with everything hidden.
function(suite_add_core target)
  add_library(${target} STATIC ${ARGN})
  target_compile_options(${target} PRIVATE ${SUITE_NUMERIC_FLAGS} ${SUITE_WARNING_FLAGS})
  set_target_properties(${target} PROPERTIES
    CXX_VISIBILITY_PRESET hidden
    C_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  target_link_libraries(${target} PUBLIC suite_common)
endfunction()

# A host-loadable library: the platform suffix, no "lib" prefix, only the
# symbols its public header marks for export.
function(suite_add_host_library target)
  add_library(${target} SHARED ${ARGN})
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
  if(WIN32)
    # Stripped, with the .def and the import library for Microsoft's linker
    # (cmake/SuiteWindowsShipping.cmake) from the library's exports.txt.
    suite_ship_windows_library(${target} ${CMAKE_CURRENT_SOURCE_DIR}/include/exports.txt)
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
