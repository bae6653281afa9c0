# Installation: the three libraries with their public headers, featurize,
# a CMake package (find_package(FeatureSuite) with imported targets
# FeatureSuite::Varrow, ::Dunlin, ::Kestrel) and a pkg-config file per
# library. Every installed path is relative to the prefix, so an installed
# tree can be moved.
include(CMakePackageConfigHelpers)

set(SUITE_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/feature_suite)
set(SUITE_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/FeatureSuite)
set(SUITE_INSTALL_PKGCONFIGDIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
set(SUITE_INSTALL_DATADIR ${CMAKE_INSTALL_DATADIR}/feature_suite)
set_property(GLOBAL PROPERTY SUITE_INSTALLED_COMPONENTS "")

# Installs one host library: the module itself (no "lib" prefix, loaded by
# path), its header, its imported target and its pkg-config file. Hosts may
# also link the module directly; its exports are plain C.
function(suite_install_host_library target component header description)
  set_target_properties(${target} PROPERTIES EXPORT_NAME ${component})
  target_include_directories(${target} INTERFACE $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}/include>)
  install(TARGETS ${target} EXPORT FeatureSuite${component}
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
    INCLUDES DESTINATION ${SUITE_INSTALL_INCLUDEDIR})
  install(FILES ${header} DESTINATION ${SUITE_INSTALL_INCLUDEDIR})
  set(file_name ${target}${CMAKE_SHARED_LIBRARY_SUFFIX})
  if(NOT WIN32)
    # The linker's name for it (-l${target}), as a development link to the
    # module; programs linked so still load the module by its own name.
    install(CODE "file(CREATE_LINK ${file_name}
      \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/lib${file_name}\" SYMBOLIC)")
  endif()
  install(EXPORT FeatureSuite${component}
    NAMESPACE FeatureSuite::
    FILE FeatureSuite${component}Targets.cmake
    DESTINATION ${SUITE_INSTALL_CMAKEDIR})

  get_filename_component(PC_NAME ${header} NAME_WE)
  set(PC_DESCRIPTION "${description}")
  set(PC_LIBRARY_FILE ${file_name})
  set(PC_LINK_NAME ${target})
  file(RELATIVE_PATH PC_PREFIX_FROM_PCFILEDIR /prefix/${SUITE_INSTALL_PKGCONFIGDIR} /prefix)
  string(REGEX REPLACE "/$" "" PC_PREFIX_FROM_PCFILEDIR "${PC_PREFIX_FROM_PCFILEDIR}")
  configure_file(${PROJECT_SOURCE_DIR}/cmake/suite_library.pc.in ${PROJECT_BINARY_DIR}/pkgconfig/${PC_NAME}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/pkgconfig/${PC_NAME}.pc DESTINATION ${SUITE_INSTALL_PKGCONFIGDIR})
  set_property(GLOBAL APPEND PROPERTY SUITE_INSTALLED_COMPONENTS ${component})
endfunction()

# The package files, the photograph featurize reads by default, the feature
# catalogue (read by featurize and by the Python package from this one
# place) and the licence texts; called once every library has been added.
function(suite_install_package)
  get_property(SUITE_COMPONENTS GLOBAL PROPERTY SUITE_INSTALLED_COMPONENTS)
  configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/FeatureSuiteConfig.cmake.in
    ${PROJECT_BINARY_DIR}/cmake/FeatureSuiteConfig.cmake
    INSTALL_DESTINATION ${SUITE_INSTALL_CMAKEDIR})
  # 0.x releases may change the exports between minor versions.
  write_basic_package_version_file(${PROJECT_BINARY_DIR}/cmake/FeatureSuiteConfigVersion.cmake
    COMPATIBILITY SameMinorVersion)
  install(FILES
    ${PROJECT_BINARY_DIR}/cmake/FeatureSuiteConfig.cmake
    ${PROJECT_BINARY_DIR}/cmake/FeatureSuiteConfigVersion.cmake
    DESTINATION ${SUITE_INSTALL_CMAKEDIR})
  if(TARGET featurize)
    install(EXPORT FeatureSuiteFeaturize NAMESPACE FeatureSuite:: FILE FeatureSuiteFeaturizeTargets.cmake
      DESTINATION ${SUITE_INSTALL_CMAKEDIR})
  endif()
  install(FILES ${PROJECT_SOURCE_DIR}/data/astronaut.tif ${PROJECT_SOURCE_DIR}/data/README.md
    ${PROJECT_SOURCE_DIR}/catalogue/catalogue.json
    DESTINATION ${SUITE_INSTALL_DATADIR})
  install(FILES
    ${PROJECT_SOURCE_DIR}/LICENSE
    ${PROJECT_SOURCE_DIR}/NOTICE
    ${PROJECT_SOURCE_DIR}/CHANGELOG.md
    ${PROJECT_SOURCE_DIR}/README.md
    DESTINATION ${CMAKE_INSTALL_DOCDIR})
endfunction()
