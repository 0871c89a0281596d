import QtQuick
import QtQuick.Controls
import Pelarin

// One labelled input row of a form; its text and state live in `input`.
Item {
    id: row

    required property TextInputState input
    property bool interactive: true

    implicitHeight: Math.max(56, field.implicitHeight) + (errorLabel.visible ? errorLabel.height : 0)
    height: implicitHeight

    Label {
        id: caption
        x: 16
        width: 80
        height: 56
        horizontalAlignment: Text.AlignRight
        verticalAlignment: Text.AlignVCenter
        text: row.input.label
        color: "white"
        font.pixelSize: 16
    }

    TextField {
        id: field
        objectName: "field"
        anchors.left: caption.right
        anchors.leftMargin: 12
        anchors.right: eye.visible ? eye.left : parent.right
        anchors.rightMargin: eye.visible ? 0 : 16
        height: 56
        background: null
        readOnly: !row.interactive
        activeFocusOnPress: row.interactive
        activeFocusOnTab: row.interactive
        focus: row.input.autoFocus && row.interactive
        text: row.input.text
        onTextEdited: row.input.text = text
        placeholderText: row.input.hint
        placeholderTextColor: Theme.hint
        // The hint is smaller than what the user types.
        font.pixelSize: text.length > 0 || preeditText.length > 0 ? 16 : 14
        maximumLength: row.input.maxLength > 0 ? row.input.maxLength : 32767
        echoMode: row.input.hidesText ? TextInput.Password : TextInput.Normal
        inputMethodHints: row.input.keyboard === TextInputKinds.Number ? Qt.ImhDigitsOnly
                        : row.input.keyboard === TextInputKinds.VisiblePassword
                          ? (Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase | Qt.ImhPreferLatin)
                          : Qt.ImhNone
        EnterKey.type: row.input.action === TextInputKinds.Next ? Qt.EnterKeyNext : Qt.EnterKeyDone
        onAccepted: {
            if (row.input.action === TextInputKinds.Next)
                nextItemInFocusChain(true).forceActiveFocus(Qt.TabFocusReason)
            else
                focus = false
        }
    }

    ToolButton {
        id: eye
        objectName: "eye"
        anchors.right: parent.right
        anchors.rightMargin: 4
        y: (56 - height) / 2
        visible: row.input.obscure
        enabled: row.interactive
        focusPolicy: Qt.NoFocus
        activeFocusOnTab: false
        icon.source: row.input.textVisible ? "qrc:/assets/images/eye-open.png" : "qrc:/assets/images/eye-closed.png"
        icon.color: "white"
        onClicked: row.input.toggleVisible()
    }

    Label {
        id: errorLabel
        x: caption.x + caption.width + 12
        y: 50
        visible: row.input.errorText.length > 0
        text: row.input.errorText
        color: Theme.error
        font.pixelSize: 12
    }
}
