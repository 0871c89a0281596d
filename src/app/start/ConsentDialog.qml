import QtQuick
import QtQuick.Controls
import Pelarin

AppDialog {
    id: dialog

    required property StartupPageState controller

    title: controller.consentTitle

    content: Label {
        id: text
        textFormat: Text.RichText
        wrapMode: Text.Wrap
        color: "white"
        font.pixelSize: 14
        lineHeight: 1.2
        text: dialog.controller.consentText
        onLinkActivated: link => dialog.controller.openLink(link)

        HoverHandler {
            cursorShape: text.hoveredLink.length > 0 ? Qt.PointingHandCursor : Qt.ArrowCursor
        }
    }

    actions: [
        Button {
            text: "不同意"
            small: true
            onClicked: dialog.controller.disagree()
        },
        Button {
            text: "同意"
            small: true
            primary: true
            onClicked: dialog.controller.agree()
        }
    ]
}
