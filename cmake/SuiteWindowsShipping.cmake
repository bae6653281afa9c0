# What the Windows build ships beside each DLL, and how it keeps the
# binaries the same from build to build.
#
# Reproducible: the linker writes no time stamp (--no-insert-timestamp, in
# the toolchain file), nor does objcopy (SOURCE_DATE_EPOCH=0), and the compiler records the source, build and
# dependency directories under fixed names, so that the debug information,
# and with it the checksum of the debug link in each DLL, does not depend on
# where the tree was built. The last matching map wins: the dependencies'
# prefix inside the build directory is named as the prefix.
add_compile_options(
  -ffile-prefix-map=${PROJECT_SOURCE_DIR}=/suite
  -ffile-prefix-map=${PROJECT_BINARY_DIR}=/suite-build)
if(SUITE_WINDOWS_PREFIX)
  add_compile_options(-ffile-prefix-map=${SUITE_WINDOWS_PREFIX}=/suite-deps)
endif()

find_program(SUITE_LLVM_DLLTOOL NAMES llvm-dlltool llvm-dlltool-16 llvm-dlltool-15 llvm-dlltool-14)
if(NOT SUITE_LLVM_DLLTOOL)
  message(FATAL_ERROR "llvm-dlltool not found: it writes the import libraries for Microsoft's linker "
                      "(Debian package llvm)")
endif()

# Lean: the debug information goes to <file>.debug beside the binary, which
# keeps only a link to it (a debugger finds it there); the binary itself is
# stripped of symbols and debug sections.
function(suite_strip_windows_binary target)
  set(file $<TARGET_FILE:${target}>)
  # objcopy stamps the files it writes with the time, or SOURCE_DATE_EPOCH;
  # 0, as the linker leaves it.
  set(objcopy ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=0 ${CMAKE_OBJCOPY})
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${objcopy} --only-keep-debug ${file} ${file}.debug
    COMMAND ${objcopy} --strip-all --add-gnu-debuglink=$<TARGET_FILE_NAME:${target}>.debug ${file}
    WORKING_DIRECTORY $<TARGET_FILE_DIR:${target}>
    VERBATIM)
endfunction()

# For hosts built with other compilers (MSVC, clang-cl): beside <target>.dll
# a module-definition file <target>.def listing the exports of exports_file
# and an import library <target>.lib in the format Microsoft's linker reads.
# mingw-w64 hosts keep the GNU import library lib<target>.dll.a.
function(suite_ship_windows_library target exports_file)
  suite_strip_windows_binary(${target})
  file(STRINGS ${exports_file} exports REGEX "^[A-Za-z_]")
  set(def "LIBRARY ${target}.dll\nEXPORTS\n")
  foreach(name IN LISTS exports)
    string(APPEND def "    ${name}\n")
  endforeach()
  set(def_file ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${target}.def)
  file(CONFIGURE OUTPUT ${def_file} CONTENT "${def}" @ONLY)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${exports_file})
  set(lib_file ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${target}.lib)
  add_custom_command(OUTPUT ${lib_file}
    COMMAND ${SUITE_LLVM_DLLTOOL} -m i386:x86-64 -d ${def_file} -D ${target}.dll -l ${lib_file}
    DEPENDS ${def_file}
    COMMENT "Import library ${target}.lib for Microsoft's linker"
    VERBATIM)
  add_custom_target(${target}_msvc_import_library ALL DEPENDS ${lib_file})
  install(FILES ${def_file} ${lib_file} $<TARGET_FILE:${target}>.debug DESTINATION ${CMAKE_INSTALL_BINDIR})
endfunction()
