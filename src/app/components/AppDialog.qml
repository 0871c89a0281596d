import QtQuick
import QtQuick as Q
import QtQuick.Controls
import QtQuick.Layouts
import Pelarin

// The standard dialog: an optional centred title, the content, and a row
// of one or two actions (any other number of actions shows none). It fills
// its place and centres its card there.
Item {
    id: dialog

    property string title
    property Component content
    property list<Item> actions
    readonly property bool hasActionRow: DialogRules.showsActionRow(actions.length)
    readonly property bool actionsFill: {
        for (let i = 0; i < actions.length; ++i) {
            if (actions[i].Layout.fillWidth)
                return true;
        }
        return false;
    }

    anchors.fill: parent

    Rectangle {
        id: card
        objectName: "card"
        anchors.centerIn: parent
        width: Math.min(dialog.width - 48, 420)
        height: Math.min(column.implicitHeight + 48, dialog.height - 48)
        radius: 4
        color: Theme.background

        // Taps on the card stay on the card.
        MouseArea {
            anchors.fill: parent
        }

        ColumnLayout {
            id: column
            anchors.fill: parent
            anchors.margins: 24
            spacing: 0

            Label {
                Layout.fillWidth: true
                Layout.bottomMargin: 16
                visible: dialog.title.length > 0
                text: dialog.title
                color: "white"
                font.pixelSize: 20
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
            }

            Q.Loader {
                Layout.fillWidth: true
                sourceComponent: dialog.content
            }

            // Actions that share the width fill the row; actions of a fixed
            // width sit together in the middle.
            RowLayout {
                id: actionRow
                objectName: "actionRow"
                Layout.fillWidth: dialog.actionsFill
                Layout.alignment: Qt.AlignHCenter
                Layout.topMargin: 16
                visible: dialog.hasActionRow
                spacing: 8
            }
        }
    }

    function placeActions() {
        for (let i = 0; i < actions.length; ++i)
            actions[i].parent = hasActionRow ? actionRow : null;
    }

    onActionsChanged: placeActions()
    Component.onCompleted: placeActions()
}
