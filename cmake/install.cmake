# The installed layout, relative to the prefix so that a tree can be
# unpacked anywhere:
#   bin/                         drelk-host, drelk-sim
#   lib/<multiarch>/             the host layer
#   lib/<multiarch>/drelk/       drelk.so
#   share/man/man1/              the manual pages
#   share/doc/drelk/             README, docs/, examples/
#   include/drelk/host/          the host layer's headers
#   lib/<multiarch>/pkgconfig/   drelk-host.pc
# Component "plugin" is the plug-in and its documents, "tools" the programs,
# the host layer and the manual pages, "dev" what a host of its own is built
# with (the headers, the development link, pkg-config); each is one package.

install(TARGETS drelk LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/drelk COMPONENT plugin)
install(TARGETS drelk_host LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT tools
                                   NAMELINK_COMPONENT dev)
# The host layer's headers, without its test doubles.
file(GLOB host_headers src/host/*.h)
list(REMOVE_ITEM host_headers ${PROJECT_SOURCE_DIR}/src/host/recording_backend.h
                              ${PROJECT_SOURCE_DIR}/src/host/counting_backend.h)
install(FILES ${host_headers} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/drelk/host COMPONENT dev)
# The prefix is found from the file's own place, so the tree stays relocatable.
file(RELATIVE_PATH pc_to_prefix /p/${CMAKE_INSTALL_LIBDIR}/pkgconfig /p)
string(REGEX REPLACE "/$" "" pc_to_prefix "${pc_to_prefix}")
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/pkgconfig/drelk-host.pc @ONLY CONTENT
"prefix=\${pcfiledir}/@pc_to_prefix@
includedir=\${prefix}/@CMAKE_INSTALL_INCLUDEDIR@/drelk/host
libdir=\${prefix}/@CMAKE_INSTALL_LIBDIR@

Name: drelk-host
Description: the host layer drelk.so binds to, for hosts that load it
Version: @PROJECT_VERSION@
Requires: jsoncpp
Cflags: -I\${includedir}
Libs: -L\${libdir} -ldrelk_host
")
install(FILES ${CMAKE_BINARY_DIR}/pkgconfig/drelk-host.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)
if(TARGET drelk-host)
  install(TARGETS drelk-host drelk-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
                                       COMPONENT tools)
  # The service of a site and the system user it runs as. systemd wants an
  # absolute ExecStart, which a relocatable tree cannot give: the unit names
  # the program where the packages put it (under /usr, whatever prefix this
  # tree was configured with); an install elsewhere edits that one line.
  set(DRELK_UNIT_BINDIR /usr/${CMAKE_INSTALL_BINDIR})
  configure_file(packaging/systemd/drelk-host@.service.in
                 ${CMAKE_BINARY_DIR}/systemd/drelk-host@.service @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/systemd/drelk-host@.service DESTINATION lib/systemd/system
          COMPONENT tools)
  install(FILES packaging/systemd/drelk.sysusers DESTINATION lib/sysusers.d RENAME drelk.conf
          COMPONENT tools)
endif()

install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT plugin)
install(DIRECTORY docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs COMPONENT plugin)
install(DIRECTORY examples/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples COMPONENT plugin)

# The changelog's newest entry names the version the packages carry.
file(STRINGS packaging/changelog changelog_head LIMIT_COUNT 1)
if(NOT changelog_head MATCHES "^drelk \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/changelog starts with '${changelog_head}', "
                      "not with an entry for version ${PROJECT_VERSION}")
endif()

# Manual pages and the changelog are installed compressed, as Debian keeps
# them (gzip -n: no name or time stamp, so a rebuild gives the same bytes).
set(compressed)
function(drelk_gzip source name)
  set(output ${CMAKE_BINARY_DIR}/compressed/${name})
  add_custom_command(OUTPUT ${output}.gz
                     COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_CURRENT_SOURCE_DIR}/${source} ${output}
                     COMMAND gzip -9nf ${output}
                     DEPENDS ${source} VERBATIM)
  set(compressed ${compressed} ${output}.gz PARENT_SCOPE)
endfunction()
foreach(program drelk-host drelk-sim)
  drelk_gzip(man/${program}.1 ${program}.1)
endforeach()
drelk_gzip(packaging/changelog changelog)
add_custom_target(compressed_documents ALL DEPENDS ${compressed})
install(FILES ${CMAKE_BINARY_DIR}/compressed/drelk-host.1.gz
              ${CMAKE_BINARY_DIR}/compressed/drelk-sim.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tools)

# Each package carries the licence as its copyright file, and the changelog.
foreach(package plugin:drelk tools:drelk-tools dev:drelk-dev)
  string(REPLACE ":" ";" package ${package})
  list(GET package 0 component)
  list(GET package 1 name)
  install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${name}
          RENAME copyright COMPONENT ${component})
  install(FILES ${CMAKE_BINARY_DIR}/compressed/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${name} COMPONENT ${component})
endforeach()
