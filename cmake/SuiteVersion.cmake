# The public headers carry the suite's version as macros (a host that
# compiles against them can check what it got); configuring stops when one
# of them disagrees with the project's version.
function(suite_check_header_version header prefix)
  file(READ ${header} text)
  foreach(part "" _MAJOR _MINOR _PATCH)
    if(part STREQUAL "")
      set(expected "\"${PROJECT_VERSION}\"")
    else()
      string(SUBSTRING ${part} 1 -1 component)
      set(expected "${PROJECT_VERSION_${component}}")
    endif()
    if(NOT text MATCHES "#define ${prefix}_VERSION${part} ([^\n]*)\n")
      message(FATAL_ERROR "${header} lacks #define ${prefix}_VERSION${part}")
    endif()
    if(NOT CMAKE_MATCH_1 STREQUAL expected)
      message(FATAL_ERROR "${header}: ${prefix}_VERSION${part} is ${CMAKE_MATCH_1}, the project's version "
                          "(project() in CMakeLists.txt) says ${expected}: change both together")
    endif()
  endforeach()
endfunction()

suite_check_header_version(${PROJECT_SOURCE_DIR}/features/include/VarrowLib.h VARROW)
suite_check_header_version(${PROJECT_SOURCE_DIR}/edge_texture/include/DunlinLib.h DUNLIN)
suite_check_header_version(${PROJECT_SOURCE_DIR}/descriptors/include/KestrelLib.h KESTREL)
