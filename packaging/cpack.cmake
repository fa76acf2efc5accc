# `cpack -G DEB` in a build folder makes zarnivel_<version>-<release>_<arch>.deb.
# The shared libraries the program links are found by dpkg-shlibdeps; the Qt
# platform plugins (loaded at run time, so invisible to it) and the session
# bus are declared by hand. The Wayland plugin is only suggested: on a Wayland
# desktop with XWayland the program runs on xcb.
set(CPACK_PACKAGE_NAME zarnivel)
set(CPACK_PACKAGE_VENDOR "The Zarnivel developers")
set(CPACK_PACKAGE_CONTACT "The Zarnivel developers <zarnivel@users.noreply.github.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "shows what your Claude Code usage is worth, in the tray")
# The extended description, one line per line of the control file.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "Zarnivel reads the session logs that Claude Code writes on this computer,"
  "prices every billed request at the API list prices and shows the cost in"
  "the desktop's tray: today, the current 5-hour window and the week, with"
  "the share of the usage limits once they are set."
  "A panel lists the costliest prompts, a window groups the costs by client"
  "and exports them as CSV, and zarnivel --report prints a plain-text"
  "summary without a display. A local ledger keeps the costs after Claude"
  "Code deletes old logs. Nothing leaves the computer.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_INSTALL_DIRECTORY /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://github.com/zarnivel/zarnivel")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, dbus-user-session | dbus-x11, libqt6charts6")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-shell-extension-appindicator | xfce4-panel | plasma-workspace")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "qt6-wayland")
set(CPACK_STRIP_FILES ON)
include(CPack)
