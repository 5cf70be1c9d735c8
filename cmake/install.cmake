# Install rules: the public header, the shared library (libhostlink.so.1), the
# static library, a CMake package exporting HostLink::hostlink and
# HostLink::hostlink_static, hostlink.pc for pkg-config, and the licence (MIT),
# which the package and hostlink.pc name.
include(CMakePackageConfigHelpers)

set(HOSTLINK_LICENSE MIT)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(HOSTLINK_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/HostLink)

install(TARGETS hostlink hostlink_static EXPORT HostLinkTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} NAMELINK_COMPONENT Development
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${HOSTLINK_PUBLIC_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

install(EXPORT HostLinkTargets
  NAMESPACE HostLink::
  FILE HostLinkTargets.cmake
  DESTINATION ${HOSTLINK_CMAKE_DIR})

set(HOSTLINK_LICENSE_FILE ${CMAKE_INSTALL_DOCDIR}/LICENSE)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/HostLinkConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/HostLinkConfig.cmake
  INSTALL_DESTINATION ${HOSTLINK_CMAKE_DIR}
  PATH_VARS HOSTLINK_LICENSE_FILE)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/HostLinkConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/HostLinkConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/HostLinkConfigVersion.cmake
  DESTINATION ${HOSTLINK_CMAKE_DIR})

# pkg-config: the prefix found from the file's own place, so that an install
# made with `cmake --install --prefix P` or moved afterwards still works.
file(RELATIVE_PATH HOSTLINK_PC_PREFIX /root/${CMAKE_INSTALL_LIBDIR}/pkgconfig /root)
string(REGEX REPLACE "/$" "" HOSTLINK_PC_PREFIX "${HOSTLINK_PC_PREFIX}")
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(HOSTLINK_PC_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
else()
  set(HOSTLINK_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
endif()
if(IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(HOSTLINK_PC_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}")
else()
  set(HOSTLINK_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/hostlink.pc.in ${CMAKE_CURRENT_BINARY_DIR}/hostlink.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/hostlink.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
