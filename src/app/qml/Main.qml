import QtQuick
import QtQuick.Controls

ApplicationWindow {
    id: window

    required property string appName

    width: 400
    height: 720
    visible: true
    title: appName

    Label {
        anchors.centerIn: parent
        text: window.appName
        font.pixelSize: 28
        color: "#FDD904"
    }
}
