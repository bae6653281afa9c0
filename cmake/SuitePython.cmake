# Debian's interpreter (the Python package is meant for it and its numpy,
# pandas and pytest packages), and the environment in which a test's
# interpreter loads this build's libraries.
find_program(SUITE_PYTHON3 NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(NOT SUITE_PYTHON3)
  find_program(SUITE_PYTHON3 NAMES python3 REQUIRED)
endif()

function(suite_python_test_environment out)
  set(environment
      "PLUMEX_LIBRARY_DIR=${CMAKE_LIBRARY_OUTPUT_DIRECTORY}"
      "PYTHONPATH=${PROJECT_SOURCE_DIR}/python"
      "PYTHONDONTWRITEBYTECODE=1")
  if(SUITE_SANITIZE)
    # The instrumented libraries need the sanitizer runtimes loaded before
    # the interpreter; the interpreter's own allocations are not ours to
    # leak-check.
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so
                    OUTPUT_VARIABLE libasan OUTPUT_STRIP_TRAILING_WHITESPACE)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libubsan.so
                    OUTPUT_VARIABLE libubsan OUTPUT_STRIP_TRAILING_WHITESPACE)
    list(APPEND environment
         "LD_PRELOAD=${libasan}:${libubsan}"
         "ASAN_OPTIONS=halt_on_error=1:detect_leaks=0:allocator_may_return_null=1"
         "UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1")
  endif()
  set(${out} "${environment}" PARENT_SCOPE)
endfunction()
