# Usage: cmake -DBUILD_DIR=... -DPREFIX=... -DWORK_DIR=... -DEXAMPLES_DIR=...
#              -DC_COMPILER=... -DSANITIZE=ON|OFF -DVERSION=x.y.z -P InstallTest.cmake
# Installs a build into PREFIX and builds and runs examples/ against it,
# once through find_package and once through pkg-config, then compiles a
# host with the plain pkg-config command line and runs the installed
# featurize.
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    string(REPLACE ";" " " command "${ARGN}")
    message(FATAL_ERROR "failed (${rc}): ${command}\n${out}\n${err}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX})

# The installed suite is found from the prefix alone, as a user would.
set(extra_flags "")
if(SANITIZE)
  set(extra_flags "-fsanitize=address,undefined -fno-omit-frame-pointer")
endif()
file(GLOB pc_dirs ${PREFIX}/lib*/pkgconfig ${PREFIX}/lib/*/pkgconfig)
string(REPLACE ";" ":" pc_path "${pc_dirs}")
set(ENV{PKG_CONFIG_PATH} "${pc_path}")
foreach(mode find_package pkg-config)
  set(build ${WORK_DIR}/examples-${mode})
  run(${CMAKE_COMMAND} -S ${EXAMPLES_DIR} -B ${build} -DCMAKE_C_COMPILER=${C_COMPILER}
      -DCMAKE_PREFIX_PATH=${PREFIX} -DEXAMPLES_FIND_WITH=${mode} "-DCMAKE_C_FLAGS=${extra_flags}")
  run(${CMAKE_COMMAND} --build ${build})
  run(${CMAKE_CTEST_COMMAND} --test-dir ${build} --output-on-failure)
endforeach()

# The pkg-config command line a C programmer types.
find_program(PKG_CONFIG pkg-config REQUIRED)
run(${PKG_CONFIG} --modversion VarrowLib DunlinLib KestrelLib)
string(STRIP "${run_output}" versions)
if(NOT versions STREQUAL "${VERSION}\n${VERSION}\n${VERSION}")
  message(FATAL_ERROR "pkg-config versions: ${versions}, expected ${VERSION}")
endif()
run(${PKG_CONFIG} --cflags --libs VarrowLib)
string(STRIP "${run_output}" varrow_flags)
separate_arguments(varrow_flags UNIX_COMMAND "${varrow_flags}")
separate_arguments(extra_flags UNIX_COMMAND "${extra_flags}")
run(${C_COMPILER} ${extra_flags} ${EXAMPLES_DIR}/varrow_linked.c ${varrow_flags} -o ${WORK_DIR}/varrow_linked_cc)
run(${PKG_CONFIG} --variable=libdir VarrowLib)
string(STRIP "${run_output}" libdir)
run(${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${libdir} ${WORK_DIR}/varrow_linked_cc)
if(NOT run_output MATCHES "suite ${VERSION}\nmean 2.5 median 2.5 stddev 1.2909944487358056 min 1 max 4")
  message(FATAL_ERROR "varrow_linked_cc printed: ${run_output}")
endif()

# The installed featurize finds the installed libraries and photograph.
run(${PREFIX}/bin/featurize --version)
if(NOT run_output STREQUAL "featurize (image feature suite) ${VERSION}\n")
  message(FATAL_ERROR "featurize --version printed: ${run_output}")
endif()
file(GLOB installed_libraries ${libdir}/_*Lib.so)
set(only "")
foreach(lib IN LISTS installed_libraries)
  get_filename_component(name ${lib} NAME_WE)
  string(REGEX REPLACE "^_(.*)Lib$" "\\1" name "${name}")
  string(TOLOWER "${name}" name)
  list(APPEND only ${name})
endforeach()
list(JOIN only "," only)
run(${PREFIX}/bin/featurize --compact --only ${only})
if(NOT run_output MATCHES "share/feature_suite/astronaut.tif")
  message(FATAL_ERROR "installed featurize did not read the installed photograph")
endif()
message(STATUS "installed into ${PREFIX}; examples built with find_package and with pkg-config")
