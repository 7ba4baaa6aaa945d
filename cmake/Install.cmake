# Installs the library, its headers (laid out as in the source tree, so that
# #include "storage/Relation.h" works for a consumer), a CMake package and a pkg-config file.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(RELDB_INCLUDE_SUBDIR ${CMAKE_INSTALL_INCLUDEDIR}/reldb)
set(RELDB_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/reldb)

install(TARGETS reldb EXPORT reldbTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
foreach(dir storage engine frontend query)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/${dir}/ DESTINATION ${RELDB_INCLUDE_SUBDIR}/${dir}
    FILES_MATCHING PATTERN "*.h")
endforeach()
# Of app/, only the one-header entry: the console's parts are not part of the library.
install(FILES ${PROJECT_SOURCE_DIR}/app/DBApp.h DESTINATION ${RELDB_INCLUDE_SUBDIR}/app)

install(EXPORT reldbTargets NAMESPACE reldb:: DESTINATION ${RELDB_CMAKE_DIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/reldbConfig.cmake.in
  ${PROJECT_BINARY_DIR}/reldbConfig.cmake INSTALL_DESTINATION ${RELDB_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/reldbConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/reldbConfig.cmake ${PROJECT_BINARY_DIR}/reldbConfigVersion.cmake
  DESTINATION ${RELDB_CMAKE_DIR})

# The pkg-config file finds the prefix from its own place, so the tree can be installed with
# cmake --install --prefix anywhere.
file(RELATIVE_PATH RELDB_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
configure_file(${PROJECT_SOURCE_DIR}/cmake/reldb.pc.in ${PROJECT_BINARY_DIR}/reldb.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/reldb.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
