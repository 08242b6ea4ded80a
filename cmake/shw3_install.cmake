# What `cmake --install` puts in place: the filter library and the host
# library libshw3 with its header (their own install lines are beside their
# targets), the shared C headers under include/shw3, the commands (beside
# theirs in tools/), a pkg-config file and a CMake package config with the
# targets shw3::shw3 and shw3::shw3_common and the filter's path.
include(CMakePackageConfigHelpers)

install(DIRECTORY ${PROJECT_SOURCE_DIR}/core/common/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/shw3
        FILES_MATCHING PATTERN "*.h")
install(TARGETS shw3_common EXPORT shw3Targets)

set(SHW3_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/shw3)
install(EXPORT shw3Targets NAMESPACE shw3:: DESTINATION ${SHW3_CMAKE_DIR})
set(SHW3_FILTER_INSTALL_PATH ${CMAKE_INSTALL_LIBDIR}/libvs_shw3.so)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/shw3Config.cmake.in
  ${PROJECT_BINARY_DIR}/shw3Config.cmake INSTALL_DESTINATION ${SHW3_CMAKE_DIR}
  PATH_VARS SHW3_FILTER_INSTALL_PATH)
# A request is served from the oldest version of the interface line (as
# shw3_version_compatible serves headers) up to this one.
if(NOT SHW3_OLDEST_SERVED_VERSION)
  set(SHW3_OLDEST_SERVED_VERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR})  # the filter alone
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/shw3ConfigVersion.cmake.in ${PROJECT_BINARY_DIR}/shw3ConfigVersion.cmake @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/shw3Config.cmake ${PROJECT_BINARY_DIR}/shw3ConfigVersion.cmake
        DESTINATION ${SHW3_CMAKE_DIR})

# The pkg-config file finds the prefix from its own place, so that an install
# with --prefix elsewhere stays right.
file(RELATIVE_PATH SHW3_PC_UP /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" SHW3_PC_UP "${SHW3_PC_UP}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/shw3.pc.in ${PROJECT_BINARY_DIR}/shw3.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/shw3.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# Installs into a folder of the build tree and checks what arrived.
if(NOT SHW3_FILTER_ONLY)
  find_program(SHW3_GROFF groff)
  add_test(NAME shw3_install_layout
    COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${PROJECT_BINARY_DIR} -DPREFIX=${PROJECT_BINARY_DIR}/install-check
            -DLIBDIR=${CMAKE_INSTALL_LIBDIR} -DINCLUDEDIR=${CMAKE_INSTALL_INCLUDEDIR} -DNM=${CMAKE_NM}
            -DMANDIR=${CMAKE_INSTALL_MANDIR} -DDATADIR=${CMAKE_INSTALL_DATADIR} -DVERSION=${PROJECT_VERSION}
            -DGROFF=${SHW3_GROFF}
            -P ${CMAKE_CURRENT_LIST_DIR}/shw3_check_install.cmake)
endif()
