# Run by CTest: installs the build into PREFIX and checks that the library,
# the headers, both commands, the pkg-config file and the package config are
# there, and that pkg-config reads the file.
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
                RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${result}")
endif()
foreach(path
    ${LIBDIR}/libvs_shw3.so
    ${INCLUDEDIR}/shw3/shw3.h ${INCLUDEDIR}/shw3/shw3_vw.h ${INCLUDEDIR}/shw3/shw3_so.h
    ${INCLUDEDIR}/shw3/shw3_hostfile.h ${INCLUDEDIR}/shw3/shw3_records.h
    bin/shw3view bin/shw3mk
    ${LIBDIR}/pkgconfig/shw3.pc
    ${LIBDIR}/cmake/shw3/shw3Config.cmake ${LIBDIR}/cmake/shw3/shw3ConfigVersion.cmake
    ${LIBDIR}/cmake/shw3/shw3Targets.cmake)
  if(NOT EXISTS ${PREFIX}/${path})
    message(FATAL_ERROR "not installed: ${path}")
  endif()
endforeach()
find_program(PKG_CONFIG pkg-config)
if(PKG_CONFIG)
  set(ENV{PKG_CONFIG_PATH} ${PREFIX}/${LIBDIR}/pkgconfig)
  execute_process(COMMAND ${PKG_CONFIG} --cflags shw3 OUTPUT_VARIABLE cflags RESULT_VARIABLE result
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT result EQUAL 0 OR NOT cflags MATCHES "include/shw3")
    message(FATAL_ERROR "pkg-config --cflags shw3 gave '${cflags}' (${result})")
  endif()
endif()
