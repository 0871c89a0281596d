import QtQuick
import QtQuick.Controls
import Pelarin

// A form screen: labelled rows in one block, an optional link, and the
// primary button, with the busy bar while the action runs.
AppPage {
    id: page

    required property FormPageState form

    pageTitle: form.title
    busy: form.busy

    Flickable {
        id: flickable
        anchors.fill: parent
        contentHeight: content.height + 16
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        Column {
            id: content
            y: 8
            width: parent.width
            spacing: 0

            Rectangle {
                width: parent.width
                height: rows.height
                color: Theme.card

                Column {
                    id: rows
                    width: parent.width
                    spacing: 1

                    Repeater {
                        model: page.form.inputs

                        TextInputRow {
                            id: row
                            required property TextInputState modelData
                            required property int index
                            width: rows.width
                            input: modelData
                            interactive: page.form.interactive

                            // In the gap above every row but the first.
                            Rectangle {
                                objectName: "divider"
                                visible: row.index > 0
                                x: 16
                                y: -1
                                width: row.width - 32
                                height: 1
                                color: Theme.background
                            }
                        }
                    }
                }
            }

            ToolButton {
                objectName: "link"
                leftPadding: 16
                rightPadding: 16
                visible: page.form.hasLink
                enabled: page.form.linkEnabled
                focusPolicy: Qt.NoFocus
                contentItem: Label {
                    text: page.form.linkText
                    color: Theme.primary
                    font.pixelSize: 14
                    font.underline: true
                    opacity: parent.enabled ? 1 : 0.5
                }
                onClicked: page.form.linkPressed()
            }

            Item {
                width: 1
                height: 28
            }

            Button {
                objectName: "primary"
                x: 16
                width: parent.width - 32
                primary: true
                text: page.form.primaryText
                enabled: page.form.primaryEnabled
                onClicked: page.form.primaryPressed()
            }
        }
    }

    // Busy: no pointer input reaches the form. A display-only form still
    // scrolls, and its read-only rows can be selected and copied.
    MouseArea {
        anchors.fill: flickable
        visible: page.form.busy
        acceptedButtons: Qt.AllButtons
        hoverEnabled: true
        onWheel: wheel => wheel.accepted = true
    }
}
