# Install rules (GNUInstallDirs): both shared objects with their versioned
# SONAMEs, the public headers, the platform headers they include (under
# include/pellix-platform, in their folders), the CMake package Pellix
# (find_package(Pellix) gives Pellix::Pellix) and the pkg-config file pellix.
# The simulated agent and the demonstration go to bin, finding the libraries
# through their RUNPATH.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(PELLIX_PLATFORM_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/pellix-platform)
set(PELLIX_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/Pellix)

install(TARGETS Pellix PellixPlatform EXPORT PellixTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(DIRECTORY include/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} FILES_MATCHING PATTERN "*.h")
install(DIRECTORY platform/ DESTINATION ${PELLIX_PLATFORM_INCLUDEDIR} FILES_MATCHING PATTERN "*.h")

install(EXPORT PellixTargets NAMESPACE Pellix:: DESTINATION ${PELLIX_CMAKEDIR})
configure_package_config_file(cmake/PellixConfig.cmake.in ${PROJECT_BINARY_DIR}/PellixConfig.cmake
  INSTALL_DESTINATION ${PELLIX_CMAKEDIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/PellixConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/PellixConfig.cmake ${PROJECT_BINARY_DIR}/PellixConfigVersion.cmake
  DESTINATION ${PELLIX_CMAKEDIR})

# pellix.pc finds its prefix from where it lies, so that an install under
# another prefix (cmake --install --prefix) stays right.
file(RELATIVE_PATH PELLIX_PC_TO_PREFIX ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" PELLIX_PC_TO_PREFIX "${PELLIX_PC_TO_PREFIX}")
configure_file(cmake/pellix.pc.in ${PROJECT_BINARY_DIR}/pellix.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/pellix.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

foreach(tool pellix-sim-agent pellix-demo)
  if(TARGET ${tool})
    set_target_properties(${tool} PROPERTIES INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
    install(TARGETS ${tool} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()
