# libFuzzer targets (clang only): each library's sources compiled once with
# the fuzzer's coverage and the sanitizers, and one bounded CTest run per
# target over its seeds.
#   CC=clang CXX=clang++ cmake -S . -B build-fuzz -DSUITE_FUZZ=ON -DSUITE_TESTS=OFF
#   cmake --build build-fuzz -j4 --target suite_fuzzers
#   ctest --test-dir build-fuzz -L fuzz -j2
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "SUITE_FUZZ needs clang and libFuzzer")
endif()

# CI runs every target for this long, two at a time; keep
# (number of targets / 2) x seconds within the CI's budget for fuzzing.
set(SUITE_FUZZ_SECONDS 36 CACHE STRING "Length of each fuzz target's bounded run in seconds")
# An input that takes longer is reported as a hang. The sanitizers make the
# exact spatial sums of the Gabor textures about ten times slower: an
# elongated image that takes 4 s in Release takes 40 s here, which is not a
# hang; one slow in Release too (over 30 s) still is.
set(SUITE_FUZZ_INPUT_TIMEOUT 300 CACHE STRING "Seconds one fuzz input may take before it counts as a hang")

set(SUITE_FUZZ_COVERAGE_FLAGS -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                              -fno-omit-frame-pointer -g)
set(SUITE_FUZZ_LINK_FLAGS -fsanitize=fuzzer,address,undefined)

add_custom_target(suite_fuzzers)

# A library's core compiled again with coverage, with its exports' file,
# for the library's fuzz targets to link: the core's sources, include
# folders, definitions and libraries, so that a fuzz folder compiles
# whatever the core compiles.
function(suite_add_fuzz_objects target core)
  get_target_property(dir ${core} SOURCE_DIR)
  get_target_property(sources ${core} SOURCES)
  get_target_property(exports ${core} SUITE_EXPORTS_SOURCE)
  if(NOT exports)  # a tool's library has no exports' file
    set(exports "")
  endif()
  list(TRANSFORM sources PREPEND ${dir}/ REGEX "^[^/]")
  add_library(${target} OBJECT ${sources} ${exports})
  target_compile_options(${target} PRIVATE ${SUITE_NUMERIC_FLAGS} ${SUITE_WARNING_FLAGS} ${SUITE_FUZZ_COVERAGE_FLAGS})
  target_include_directories(${target} PUBLIC $<TARGET_PROPERTY:${core},INCLUDE_DIRECTORIES>)
  target_compile_definitions(${target} PUBLIC $<TARGET_PROPERTY:${core},COMPILE_DEFINITIONS>)
  get_target_property(libraries ${core} LINK_LIBRARIES)
  target_link_libraries(${target} PUBLIC ${libraries})
  get_target_property(interface_sources ${core} INTERFACE_SOURCES)
  if(interface_sources)
    target_sources(${target} PRIVATE ${interface_sources})
  endif()
endfunction()

# suite_add_fuzz_target(name SOURCES ... LIBRARIES ... CORPUS seed-directory)
# New inputs go to a corpus in the build tree; the seeds stay as they are.
function(suite_add_fuzz_target name)
  cmake_parse_arguments(FUZZ "" "CORPUS" "SOURCES;LIBRARIES" ${ARGN})
  add_executable(${name} ${FUZZ_SOURCES})
  target_compile_options(${name} PRIVATE ${SUITE_NUMERIC_FLAGS} ${SUITE_WARNING_FLAGS} ${SUITE_FUZZ_COVERAGE_FLAGS})
  target_link_options(${name} PRIVATE ${SUITE_FUZZ_LINK_FLAGS})
  target_link_libraries(${name} PRIVATE ${FUZZ_LIBRARIES})
  add_dependencies(suite_fuzzers ${name})

  set(corpus ${CMAKE_CURRENT_BINARY_DIR}/corpus/${name})
  file(MAKE_DIRECTORY ${corpus})
  add_test(NAME ${name}
           COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1
                   UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
                   $<TARGET_FILE:${name}> -max_total_time=${SUITE_FUZZ_SECONDS} -rss_limit_mb=2048
                   -timeout=${SUITE_FUZZ_INPUT_TIMEOUT} -print_final_stats=1 ${corpus} ${FUZZ_CORPUS})
  math(EXPR limit "${SUITE_FUZZ_SECONDS} * 2 + ${SUITE_FUZZ_INPUT_TIMEOUT} + 120")
  set_tests_properties(${name} PROPERTIES TIMEOUT ${limit} LABELS fuzz)
endfunction()
