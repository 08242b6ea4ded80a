# Run by CTest: installs the build into PREFIX and checks that the filter,
# the host library and its header, the filter's headers, the commands with
# their manual pages (which groff formats without a warning) and their
# version, the JSON Schema of shw3view's lines, the pkg-config file and the
# package config are there, that the host library
# exports only its C interface, and that pkg-config gives the host library
# (never the filter) and the filter's path.
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
                RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${result}")
endif()
foreach(path
    ${LIBDIR}/libvs_shw3.so ${LIBDIR}/libshw3.so ${INCLUDEDIR}/shw3/shw3_host.h
    ${INCLUDEDIR}/shw3/shw3.h ${INCLUDEDIR}/shw3/shw3_vw.h ${INCLUDEDIR}/shw3/shw3_so.h
    ${INCLUDEDIR}/shw3/shw3_hostfile.h ${INCLUDEDIR}/shw3/shw3_records.h
    bin/shw3view bin/shw3mk ${MANDIR}/man1/shw3view.1 ${MANDIR}/man1/shw3mk.1
    bin/shw3-server ${MANDIR}/man1/shw3-server.1 lib/systemd/system/shw3-server.service
    ${DATADIR}/shw3/shw3view.schema.json
    ${LIBDIR}/pkgconfig/shw3.pc
    ${LIBDIR}/cmake/shw3/shw3Config.cmake ${LIBDIR}/cmake/shw3/shw3ConfigVersion.cmake
    ${LIBDIR}/cmake/shw3/shw3Targets.cmake)
  if(NOT EXISTS ${PREFIX}/${path})
    message(FATAL_ERROR "not installed: ${path}")
  endif()
endforeach()
# The server's unit starts the command where it was installed.
file(STRINGS ${PREFIX}/lib/systemd/system/shw3-server.service exec REGEX "^ExecStart=")
if(NOT exec STREQUAL "ExecStart=${PREFIX}/bin/shw3-server")
  message(FATAL_ERROR "shw3-server.service: ${exec}, not ExecStart=${PREFIX}/bin/shw3-server")
endif()
foreach(tool shw3view shw3mk shw3-server)
  execute_process(COMMAND ${PREFIX}/bin/${tool} --version OUTPUT_VARIABLE version RESULT_VARIABLE result)
  if(NOT result EQUAL 0 OR NOT version STREQUAL "${tool} ${VERSION}\n")
    message(FATAL_ERROR "${tool} --version gave '${version}' (${result}), not ${VERSION}")
  endif()
  if(GROFF)
    execute_process(COMMAND ${GROFF} -man -Tascii -ww -z ${PREFIX}/${MANDIR}/man1/${tool}.1
                    ERROR_VARIABLE warnings RESULT_VARIABLE result)
    if(NOT result EQUAL 0 OR NOT warnings STREQUAL "")
      message(FATAL_ERROR "groff finds fault with ${tool}.1: ${warnings}")
    endif()
  endif()
endforeach()
# The host library exports its C interface and nothing else.
if(NM)
  execute_process(COMMAND ${NM} -D --defined-only ${PREFIX}/${LIBDIR}/libshw3.so OUTPUT_VARIABLE symbols
                  RESULT_VARIABLE result)
  string(REGEX MATCHALL "[^\n]+" lines "${symbols}")
  foreach(line ${lines})
    if(NOT line MATCHES " shw3_[a-z0-9_]+$")
      message(FATAL_ERROR "libshw3.so exports more than its C interface: ${line}")
    endif()
  endforeach()
  if(NOT symbols MATCHES " shw3_document_open_path\n")
    message(FATAL_ERROR "libshw3.so does not export its C interface (${result})")
  endif()
endif()
find_program(PKG_CONFIG pkg-config)
if(PKG_CONFIG)
  set(ENV{PKG_CONFIG_PATH} ${PREFIX}/${LIBDIR}/pkgconfig)
  execute_process(COMMAND ${PKG_CONFIG} --cflags shw3 OUTPUT_VARIABLE cflags RESULT_VARIABLE result
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT result EQUAL 0 OR NOT cflags MATCHES "include/shw3")
    message(FATAL_ERROR "pkg-config --cflags shw3 gave '${cflags}' (${result})")
  endif()
  execute_process(COMMAND ${PKG_CONFIG} --libs shw3 OUTPUT_VARIABLE libs OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT libs MATCHES "-lshw3( |$)" OR libs MATCHES "vs_shw3")
    message(FATAL_ERROR "pkg-config --libs shw3 gave '${libs}': the host library, not the filter")
  endif()
  execute_process(COMMAND ${PKG_CONFIG} --variable=filter shw3 OUTPUT_VARIABLE filter OUTPUT_STRIP_TRAILING_WHITESPACE)
  file(REAL_PATH "${filter}" filter)
  file(REAL_PATH "${PREFIX}/${LIBDIR}/libvs_shw3.so" installed)
  if(NOT filter STREQUAL installed)
    message(FATAL_ERROR "pkg-config's filter variable is '${filter}', the filter is at ${installed}")
  endif()
endif()
