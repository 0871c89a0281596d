#!/usr/bin/env bash
# Installs everything the build, the tests and the benchmarks need on Debian 12.
# Run as root (or through sudo). Quick and silent when everything is present.
# --no-peers leaves out the programs only tests and benchmarks talk to
# (shadowsocks-libev, whose install also enables its ss-server at boot).
# scripts/make_icon_font.py and scripts/update-mainland-ranges.sh are development tools: what they
# write is committed, so they need nothing here.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build ccache mold pkg-config clang-format git
  # lint (scripts/lint.sh): clang-tidy, run by python3 (scripts/tidy.py); qmllint comes with qt6-declarative-dev-tools;
  # MinGW to check that the Windows API files (*_win.cpp) compile
  clang-tidy python3 g++-mingw-w64-x86-64-posix
  # fuzzing: clang with libFuzzer and the sanitizers
  clang libclang-rt-14-dev
  # Qt 6 and the libraries the client links
  qt6-base-dev qt6-base-dev-tools qt6-declarative-dev qt6-declarative-dev-tools
  qt6-tools-dev qt6-l10n-tools qt6-translations-l10n qt6-httpserver-dev
  qt6-websockets-dev libqt6sql6-sqlite libqt6svg6
  qcoro-qt6-dev qtkeychain-qt6-dev libmosquitto-dev libqrcodegencpp-dev libsodium-dev
  # pelarin-ss-local: standalone Asio, OpenSSL 3, a JSON reader, c-ares for smart mode's look-ups;
  # its tests use GoogleTest
  libasio-dev libssl-dev nlohmann-json3-dev libc-ares-dev libgtest-dev
  # its HTTP proxy front reads HTTP with http-parser (Debian 12 has no llhttp -dev package);
  # the front's tests use curl and Python clients against a Python origin
  libhttp-parser-dev curl python3
  # the development service and its MQTT broker
  mosquitto mosquitto-clients
  # the Linux back end: desktop proxy settings (the local client is our own pelarin-ss-local)
  libglib2.0-bin gsettings-desktop-schemas dconf-gsettings-backend dconf-service
  # QML modules used at run time (without qtquick/qtqml less QML is compiled ahead of time)
  qml6-module-qtquick qml6-module-qtqml qml6-module-qtqml-workerscript
  qml6-module-qtquick-controls qml6-module-qtquick-templates qml6-module-qtquick-layouts
  qml6-module-qtquick-window qml6-module-qtquick-shapes qml6-module-qtquick-dialogs
  qml6-module-qtqml-models qml6-module-qttest
  # the tray icon (Qt.labs.platform: StatusNotifierItem over D-Bus)
  qml6-module-qt-labs-platform
  # the FolderDialog of QtQuick.Dialogs where the desktop has no native one (log export)
  qml6-module-qt-labs-folderlistmodel
  # Chinese text; a Latin face for the welcome page's name
  fonts-noto-cjk fonts-dejavu-core
  # tests: TLS fixtures, a real Secret Service, a display for screenshots
  openssl dbus dbus-x11 gnome-keyring libsecret-tools xvfb xauth
  # installing and packaging: the icons' bitmaps, the Debian package and the
  # checks of the launcher and start-at-login entries, the AppStream data and the package
  librsvg2-bin dpkg-dev desktop-file-utils appstream lintian fontconfig
)

# Peers: Debian's ss-server as a node for the interop tests (tests/ssr), the Linux
# end-to-end test, bench_ss_local and bench_chain; its ss-local as bench_ss_local's anchor.
if [ "${1:-}" != "--no-peers" ]; then
  packages+=(shadowsocks-libev)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "Installing: ${missing[*]}"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${packages[@]}"
