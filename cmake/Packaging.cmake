# A Debian package of the installer: the program, its stand-in tools, the administrator
# helper, the polkit action, the desktop entry and the icon.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME install-corvane)
set(CPACK_PACKAGE_VERSION "${CORVANE_INSTALLER_VERSION}")
set(CPACK_PACKAGE_CONTACT "Corvane packaging <packaging@corvane.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Installs the newest release of Corvane and starts it")
# Debian shows the lines as written: each under 80 characters.
set(CPACK_PACKAGE_DESCRIPTION "Install Corvane opens one small window and, without any action from the
user, puts the newest release of the Corvane application that this system
supports on the machine and opens it.

It reads the list of releases over HTTPS, downloads the release's disk image
with a progress bar, checks its publisher's Ed25519 signature before mounting
it read-only, asks running copies of Corvane to quit and puts the new copy in
place of the old one. It asks for an administrator's password through polkit
only when the user's own rights are not enough. A failed run shows one plain
sentence, a report that can be copied, and a button to try again.")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://${CORVANE_APPCAST_HOST}/")
set(CPACK_PACKAGING_INSTALL_PREFIX "${CORVANE_PACKAGE_PREFIX}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Stripped programs here, their debugging symbols in install-corvane-dbgsym (a .ddeb).
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
set(CPACK_POST_BUILD_SCRIPTS "${PROJECT_SOURCE_DIR}/cmake/DebugSymbolsPackage.cmake")
# Programs the installer runs, beyond the libraries it links.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "squashfuse, fuse3, pkexec, polkitd, qt6-qpa-plugins, qt6-wayland")
# Where the desktop keeps its proxy settings (GNOME's, KDE's), read through libproxy; the
# PAC script runner is large and wanted only where a script configures the proxy.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libproxy1-plugin-gsettings, libproxy1-plugin-kconfig")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "libproxy1-plugin-webkit")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA "${PROJECT_SOURCE_DIR}/packaging/debian/postinst")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
