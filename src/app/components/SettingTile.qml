import QtQuick
import QtQuick as Q
import QtQuick.Controls
import QtQuick.Layouts
import Pelarin

// A row of a Setting card: title, subtitle and a trailing control.
ItemDelegate {
    id: tile

    property string title
    property string subtitle
    property Component trailing

    width: parent ? parent.width : implicitWidth
    implicitHeight: Math.max(64, contentItem.implicitHeight + 16)
    background: null

    // Without ids inside: the control builds its content item late.
    contentItem: RowLayout {
        spacing: 0

        Column {
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignVCenter

            Label {
                text: tile.title
                color: "white"
                font.pixelSize: 16
            }
            Label {
                width: parent.width
                visible: text.length > 0
                text: tile.subtitle
                color: Theme.subtitle
                font.pixelSize: 14
                wrapMode: Text.Wrap
            }
        }

        Q.Loader {
            Layout.alignment: Qt.AlignVCenter
            sourceComponent: tile.trailing
        }
    }
}
