# Run by `cmake --install`: writes the systemd unit and the configuration with
# the paths of the prefix given at install time (--prefix), so that an
# installation to any prefix starts the binary it installed. An existing
# configuration is kept (it may have been edited); the new one is then
# written beside it as vokhost.toml.new.
set(prefix "${CMAKE_INSTALL_PREFIX}")
if(prefix STREQUAL "/usr")
  set(sysconf "/etc")
else()
  set(sysconf "${prefix}/etc")
endif()
set(VOKHOST_BINDIR "${prefix}/bin")
set(VOKHOST_SYSCONFDIR "${sysconf}/vokhost")
set(VOKHOST_DATADIR "${prefix}/share/vokhost")
set(VOKHOST_MODULEDIR "${prefix}/lib/quorvane")
set(VOKHOST_MODULE_FOLDER "${prefix}/lib/vokhost/modules")

set(unit "$ENV{DESTDIR}${prefix}/lib/systemd/system/vokhost.service")
configure_file("${VOKHOST_PACKAGING_DIR}/vokhost.service.in" "${unit}" @ONLY)
message(STATUS "Installing: ${unit}")
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${unit}")

set(config "$ENV{DESTDIR}${VOKHOST_SYSCONFDIR}/vokhost.toml")
if(EXISTS "${config}")
  set(config "${config}.new")
  message(STATUS "Keeping the existing configuration; the new one is ${config}")
endif()
configure_file("${VOKHOST_PACKAGING_DIR}/vokhost.toml.in" "${config}" @ONLY)
message(STATUS "Installing: ${config}")
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${config}")

set(rotate "$ENV{DESTDIR}${sysconf}/logrotate.d/vokhost")
configure_file("${VOKHOST_PACKAGING_DIR}/vokhost.logrotate" "${rotate}" COPYONLY)
message(STATUS "Installing: ${rotate}")
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${rotate}")

set(pc "$ENV{DESTDIR}${prefix}/share/pkgconfig/vokhost-module.pc")
configure_file("${VOKHOST_PACKAGING_DIR}/vokhost-module.pc.in" "${pc}" @ONLY)
message(STATUS "Installing: ${pc}")
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${pc}")
