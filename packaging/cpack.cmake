# `cpack -G DEB` in a build folder makes zarnivel_<version>_<arch>.deb. The
# shared libraries the program links are found by dpkg-shlibdeps; the Qt
# platform plugins (loaded at run time, so invisible to it) and the session
# bus are declared by hand.
set(CPACK_PACKAGE_NAME zarnivel)
set(CPACK_PACKAGE_VENDOR "Zarnivel")
set(CPACK_PACKAGE_CONTACT "Zarnivel maintainers <zarnivel@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Shows what your Claude Code usage is worth, in the tray")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_INSTALL_DIRECTORY /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, dbus-user-session | dbus-x11, libqt6charts6")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-shell-extension-appindicator | xfce4-panel | plasma-workspace")
set(CPACK_STRIP_FILES ON)
include(CPack)
