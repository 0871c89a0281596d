import QtQuick
import QtQuick.Controls

// Text, and any kind the client does not know.
Label {
    width: parent ? parent.width : implicitWidth
    wrapMode: Text.Wrap
    textFormat: Text.PlainText
    color: "#E0E0E0"
    font.pixelSize: 15
}
