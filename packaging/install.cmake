# Install rules and the Debian package. The installed program finds its
# module in lib/torvanex, its message source in share/torvanex and its
# configuration in etc/torvanex beside its bin/ folder; under the /usr
# prefix the configuration is /etc/torvanex and the data /var/lib/torvanex.
# lib/torvanex whatever the platform's habit (lib64, lib/x86_64-linux-gnu):
# the program looks for it beside its bin/ folder.
set(TORVANEX_LIB_DIR lib/torvanex)
set_target_properties(torvanex PROPERTIES INSTALL_RPATH "$ORIGIN/../lib/torvanex")

install(TARGETS torvanex RUNTIME DESTINATION bin)
install(TARGETS torvanex_core LIBRARY DESTINATION ${TORVANEX_LIB_DIR} NAMELINK_SKIP)
if(TARGET telecon)
  install(TARGETS telecon LIBRARY DESTINATION ${TORVANEX_LIB_DIR})
endif()
install(FILES messages/ZEMTOK.MDF DESTINATION share/torvanex)
# The browser terminal's page, with the scripts the build fetched beside it
# (web/CMakeLists.txt); a build without Node.js has none and says so.
if(TARGET torvanex_web)
  install(DIRECTORY ${CMAKE_BINARY_DIR}/bin/web/ DESTINATION share/torvanex/web)
endif()
install(FILES docs/sysop.md docs/callers.md docs/message-files.md DESTINATION share/doc/torvanex)

# Relative destinations follow `cmake --install --prefix`; only the system
# prefix puts the configuration in /etc.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(TORVANEX_CONF_DEST /etc/torvanex)
else()
  set(TORVANEX_CONF_DEST etc/torvanex)
endif()
install(FILES docs/torvanex.toml DESTINATION ${TORVANEX_CONF_DEST})
install(FILES packaging/torvanex.sysusers DESTINATION lib/sysusers.d RENAME torvanex.conf)

# The unit names the paths of the prefix it is installed under, known only
# at install time.
configure_file(packaging/install_unit.cmake.in ${CMAKE_BINARY_DIR}/install_unit.cmake @ONLY)
install(SCRIPT ${CMAKE_BINARY_DIR}/install_unit.cmake)

# A Debian package: configure with -DCMAKE_INSTALL_PREFIX=/usr, then cpack -G DEB.
set(CPACK_PACKAGE_NAME torvanex)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Torvanex sysops <root@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "multi-line telnet host with a teleconference")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${CMAKE_SOURCE_DIR}/packaging/debian/postinst ${CMAKE_SOURCE_DIR}/packaging/debian/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
