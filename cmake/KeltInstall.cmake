# cmake --install: the libraries, their headers, a package for
# find_package(Kelt), the executables and the game data they load.
include(CMakePackageConfigHelpers)

install(TARGETS kelt_platform kelt_game EXPORT KeltTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# Every header but the platform's internal ones (they include the libraries
# the platform wraps).
install(DIRECTORY ${PROJECT_SOURCE_DIR}/src/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kelt
  FILES_MATCHING PATTERN "*.h"
  PATTERN "network_client_impl.h" EXCLUDE
  PATTERN "physics_world.h" EXCLUDE
  PATTERN "physics_internal.h" EXCLUDE)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/resources/ DESTINATION ${CMAKE_INSTALL_DATADIR}/kelt/resources)

install(EXPORT KeltTargets NAMESPACE kelt:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Kelt)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/KeltConfig.cmake.in
  ${PROJECT_BINARY_DIR}/KeltConfig.cmake INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Kelt)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/KeltConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/KeltConfig.cmake ${PROJECT_BINARY_DIR}/KeltConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Kelt)
