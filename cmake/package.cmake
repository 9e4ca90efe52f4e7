# Debian packages of the two install components (scripts/package.sh):
#   drelk        the plug-in and its examples
#   drelk-tools  drelk-host, drelk-sim, the host layer, the manual pages
#   drelk-dev    the host layer's headers, development link and pkg-config
# named drelk_<version>_<arch>.deb, drelk-tools_<version>_<arch>.deb and
# drelk-dev_<version>_<arch>.deb.

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME drelk)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL plugin tools dev)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "drelk developers <drelk@example.org>")
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Each package's first description line is its own synopsis, not the
# project's description line put in front of it.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "")
# Dependencies come from the binaries themselves.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

# The Debian name of the architecture built for.
if(CMAKE_LIBRARY_ARCHITECTURE STREQUAL "arm-linux-gnueabihf")
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE armhf)
elseif(CMAKE_LIBRARY_ARCHITECTURE STREQUAL "x86_64-linux-gnu")
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
else()
  message(WARNING "no Debian architecture known for '${CMAKE_LIBRARY_ARCHITECTURE}'")
endif()

set(CPACK_DEBIAN_PLUGIN_PACKAGE_NAME drelk)
set(CPACK_DEBIAN_PLUGIN_PACKAGE_SUGGESTS drelk-tools)
set(CPACK_COMPONENT_PLUGIN_DESCRIPTION
    "device-driver plug-in for a fresh-air and air-conditioner linkage controller
drelk.so is loaded by the monitoring host of an unattended telecom site. It
polls a fresh-air and air-conditioner linkage controller over Modbus RTU in
rounds of 16 register reads, publishes a packed 119-byte record and a JSON
snapshot, turns fault bits and limits into alarms and carries out remote
control writes.

The plug-in binds to the host classes of the process that loads it. The
package holds the plug-in, its documentation and example settings and
signal configuration files.")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME drelk-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_RECOMMENDS "drelk (= ${PROJECT_VERSION})")
# The host layer is a shared library in the loader's folders: the package
# carries its shlibs entry (for packages built against it) and activates
# the loader's cache trigger.
get_target_property(host_soversion drelk_host SOVERSION)
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/packaging/tools/shlibs
     CONTENT "libdrelk_host ${host_soversion} drelk-tools (>= ${PROJECT_VERSION})\n")
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/packaging/tools/triggers
     CONTENT "activate-noawait ldconfig\n")
# Its postinst makes the service's system user.
set(CPACK_DEBIAN_TOOLS_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/packaging/tools/shlibs
                                             ${CMAKE_BINARY_DIR}/packaging/tools/triggers
                                             ${PROJECT_SOURCE_DIR}/packaging/tools/postinst)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_COMPONENT_TOOLS_DESCRIPTION
    "host program and controller simulator for the drelk plug-in
drelk-host loads the drelk plug-in the way the site's monitoring host does
and runs it against a linkage controller on a serial line (Modbus RTU), a
Modbus TCP gateway or a simulator, so that a site engineer can check a line
from the controller itself. drelk-sim simulates the controller on a
pseudo-terminal, a serial port or TCP, with faults on request.

The package also holds the host layer the two share with the plug-in,
libdrelk_host.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME drelk-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS
    "drelk-tools (= ${PROJECT_VERSION}), libjsoncpp-dev, libboost-date-time-dev")
set(CPACK_COMPONENT_DEV_DESCRIPTION
    "development files of the host layer drelk.so binds to
A host of its own that loads the drelk plug-in is built against the host
layer libdrelk_host: the host classes the plug-in binds to, the host's side
of a device, and the line and northbound interfaces a host implements. The
package holds its headers, the development link and a pkg-config file
(drelk-host); the integration guide in the drelk package has a minimal host
built against them.")

include(CPack)
