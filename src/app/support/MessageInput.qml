import QtQuick
import QtQuick.Controls
import Pelarin

// The input bar: one line of text and a send button. Sending, by the
// keyboard's action key or the button, always empties the field and keeps
// the focus in it; what is sent is decided by the page.
Rectangle {
    id: bar

    readonly property alias field: field

    signal send(string text)

    function submit() {
        const text = field.text
        field.clear()
        field.forceActiveFocus()
        bar.send(text)
    }

    implicitHeight: 64
    color: Theme.background

    TextField {
        id: field
        objectName: "messageField"
        anchors.left: parent.left
        anchors.leftMargin: 12
        anchors.right: sendButton.left
        anchors.verticalCenter: parent.verticalCenter
        color: "white"
        placeholderText: "请输入消息"
        placeholderTextColor: Theme.hint
        leftPadding: 12
        rightPadding: 12
        background: Rectangle {
            implicitHeight: 44
            radius: 4
            color: "transparent"
            border.color: field.activeFocus ? Theme.primary : Theme.hint
        }
        EnterKey.type: Qt.EnterKeySend
        onAccepted: bar.submit()
    }

    ToolButton {
        id: sendButton
        objectName: "sendButton"
        anchors.right: parent.right
        anchors.rightMargin: 4
        anchors.verticalCenter: parent.verticalCenter
        focusPolicy: Qt.NoFocus
        contentItem: Canvas {
            implicitWidth: 24
            implicitHeight: 24
            // A paper plane.
            onPaint: {
                const ctx = getContext("2d")
                ctx.reset()
                ctx.fillStyle = Theme.primary
                ctx.beginPath()
                ctx.moveTo(2, 3)
                ctx.lineTo(22, 12)
                ctx.lineTo(2, 21)
                ctx.lineTo(4, 13.5)
                ctx.lineTo(14, 12)
                ctx.lineTo(4, 10.5)
                ctx.closePath()
                ctx.fill()
            }
        }
        onClicked: bar.submit()
    }
}
