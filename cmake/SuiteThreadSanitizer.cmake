# A ThreadSanitizer build of the libraries and the test that calls every
# export from several threads at once. It excludes the ASan build: the two
# runtimes cannot share a process.
option(SUITE_TSAN "Build everything with ThreadSanitizer" OFF)
if(SUITE_TSAN)
  if(SUITE_SANITIZE)
    message(FATAL_ERROR "SUITE_TSAN and SUITE_SANITIZE cannot be combined")
  endif()
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer -g)
  add_link_options(-fsanitize=thread)
endif()
