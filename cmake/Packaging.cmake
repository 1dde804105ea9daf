# A Debian package of the installer: the program, its stand-in tools, the administrator
# helper, the polkit action, the desktop entry and the icon.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME install-corvane)
set(CPACK_PACKAGE_VERSION "${CORVANE_INSTALLER_VERSION}")
set(CPACK_PACKAGE_CONTACT "Corvane packaging <packaging@corvane.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Installs the newest release of Corvane and starts it")
set(CPACK_PACKAGING_INSTALL_PREFIX "${CORVANE_PACKAGE_PREFIX}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Programs the installer runs, beyond the libraries it links.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "squashfuse, fuse3, pkexec, polkitd, qt6-qpa-plugins")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA "${PROJECT_SOURCE_DIR}/packaging/debian/postinst")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
