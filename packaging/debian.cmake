# The Debian package: cpack -G DEB (scripts/package.sh builds it).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME pelarin)
set(CPACK_PACKAGE_VENDOR "The Pelarin developers")
set(CPACK_PACKAGE_CONTACT "${PELARIN_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${PELARIN_MAINTAINER}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://pelarin.org/")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop client of the Pelarin proxy service")
set(CPACK_PACKAGE_DESCRIPTION
    "Pelarin gets a free account in one tap (or signs in), picks a node or lets\n"
    "the service recommend one, and connects: it runs its own local ShadowsocksR\n"
    "client, which serves SOCKS5 and HTTP, and points the desktop's proxy setting\n"
    "at it, putting the user's own setting back on disconnect, and at the next\n"
    "login after a crash. It installs no system service. The interface is in Chinese.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)

# The shared libraries the programs link come from dpkg-shlibdeps; what is
# loaded by name at run time is listed here: the QML modules our QML imports
# (and the modules those import), the Chinese font and gsettings. The one
# local program the Linux back end starts is in the package itself: nothing
# here may bring a system daemon along.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(pelarin_runtime_packages
    qml6-module-qtqml
    qml6-module-qtqml-models
    qml6-module-qtqml-workerscript
    qml6-module-qtquick
    qml6-module-qtquick-controls
    qml6-module-qtquick-dialogs
    qml6-module-qt-labs-platform
    # QtQuick.Dialogs draws its own FolderDialog (the log export) with it
    qml6-module-qt-labs-folderlistmodel
    qml6-module-qtquick-layouts
    qml6-module-qtquick-shapes
    qml6-module-qtquick-templates
    libqt6svg6
    fonts-noto-cjk
    fonts-dejavu-core
    libglib2.0-bin
    gsettings-desktop-schemas)
list(JOIN pelarin_runtime_packages ", " CPACK_DEBIAN_PACKAGE_DEPENDS)
# Native Wayland windows; a keychain for the sign-in token (without one it
# stays in the preference file, readable by its owner only).
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-wayland")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "gnome-keyring")

# Files under /etc are the administrator's: marked as configuration.
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/conffiles "/etc/xdg/autostart/${PELARIN_APP_ID}-recovery.desktop\n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_BINARY_DIR}/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
