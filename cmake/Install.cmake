# cmake --install: the module, the host headers, the yqr tool and a CMake package, so that a
# game's own build finds them with find_package(yqreplay):
#
#   find_package(yqreplay 1.0 REQUIRED)
#   target_link_libraries(game PRIVATE yqreplay::headers)        # #include <yqreplay/IYQReplay.h>
#   # the module to ship next to the game: ${YQREPLAY_MODULE}, or $<TARGET_FILE:yqreplay::module>
#
# Layout below the prefix: include/yqreplay/*.h; the module in lib/ (libyqreplay.so) or bin/
# (yqreplay.dll); lib/cmake/yqreplay/ for the package files.
include(CMakePackageConfigHelpers)

set(YQ_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/yqreplay)
if(WIN32)
  set(YQ_INSTALL_MODULE ${CMAKE_INSTALL_BINDIR}/yqreplay.dll)
else()
  set(YQ_INSTALL_MODULE ${CMAKE_INSTALL_LIBDIR}/libyqreplay.so)
endif()

# The module is loaded at run time and never linked, so no import library is installed.
install(TARGETS yqreplay
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS yqreplay_headers EXPORT yqreplayTargets)
install(FILES ${YQ_HOST_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/yqreplay)
if(TARGET yqr)
  install(TARGETS yqr RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

install(EXPORT yqreplayTargets NAMESPACE yqreplay:: DESTINATION ${YQ_PACKAGE_DIR})
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/yqreplayConfig.cmake.in
  ${CMAKE_BINARY_DIR}/yqreplayConfig.cmake
  INSTALL_DESTINATION ${YQ_PACKAGE_DIR}
  PATH_VARS YQ_INSTALL_MODULE)
# Hosts keep working across minor versions: the interface slots only ever grow.
write_basic_package_version_file(${CMAKE_BINARY_DIR}/yqreplayConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/yqreplayConfig.cmake
  ${CMAKE_BINARY_DIR}/yqreplayConfigVersion.cmake DESTINATION ${YQ_PACKAGE_DIR})
