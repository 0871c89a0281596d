pragma Singleton
import QtQuick

// The colours and sizes every screen shares.
QtObject {
    readonly property color primary: "#FDD904"
    readonly property color background: "#262022"
    readonly property color card: "#363133"
    readonly property color subtitle: "#9499AB"
    readonly property color hint: "#707070"
    readonly property color snackBar: "#212121"
    readonly property color barrier: "#8A000000"
    readonly property color disabledBackground: "#1FFFFFFF"
    readonly property color disabledText: "#61FFFFFF"
    readonly property color error: "#FF6E6E"
}
