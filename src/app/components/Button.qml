import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Pelarin

// The standard push button: primary (yellow) or secondary (dark), normal or
// compact. Without `fixedWidth` it shares the free space of its row or
// column equally with its siblings; disabled means it has no action.
T.Button {
    id: control

    property bool primary: false
    property bool small: false
    // A width of its own; negative: take the free space.
    property real fixedWidth: -1

    readonly property color backgroundColor: !enabled ? Theme.disabledBackground
                                                      : primary ? Theme.primary : Theme.background
    readonly property color labelColor: !enabled ? Theme.disabledText : primary ? "black" : "white"
    readonly property bool bordered: enabled

    implicitWidth: fixedWidth >= 0 ? fixedWidth : Math.max(88, implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: small ? 50 : 60
    width: fixedWidth >= 0 ? fixedWidth : implicitWidth
    leftPadding: 16
    rightPadding: 16
    focusPolicy: Qt.StrongFocus

    Layout.fillWidth: fixedWidth < 0
    Layout.preferredWidth: fixedWidth >= 0 ? fixedWidth : 1
    Layout.minimumHeight: implicitHeight

    font.pixelSize: small ? 14 : 18
    font.weight: Font.Normal

    contentItem: Text {
        text: control.text
        font: control.font
        color: control.labelColor
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }

    background: Rectangle {
        radius: 4
        color: control.down ? Qt.darker(control.backgroundColor, 1.15) : control.backgroundColor
        border.width: control.bordered ? 1 : 0
        border.color: Theme.primary
    }
}
