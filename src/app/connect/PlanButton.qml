import QtQuick
import QtQuick.Controls
import QtQuick.Shapes
import QtQuick.Templates as T
import Pelarin

// The plan shortcut at the panel's right edge: left end fully round.
T.Button {
    id: control

    objectName: "planButton"
    width: 83
    height: 44
    focusPolicy: Qt.NoFocus

    background: Shape {
        ShapePath {
            fillColor: control.down ? "#E0E0E0" : "white"
            strokeColor: "transparent"
            startX: 22; startY: 0
            PathLine { x: 83; y: 0 }
            PathLine { x: 83; y: 44 }
            PathLine { x: 22; y: 44 }
            PathArc { x: 22; y: 0; radiusX: 22; radiusY: 22 }
        }
    }

    contentItem: Row {
        leftPadding: 8
        spacing: 2

        Image {
            anchors.verticalCenter: parent.verticalCenter
            width: 32
            height: 32
            source: "qrc:/assets/images/vip.png"
            sourceSize.width: 64
            sourceSize.height: 64
            fillMode: Image.PreserveAspectFit
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: "会员\n充值"
            color: "black"
            font.pixelSize: 14
            lineHeight: 0.95
        }
    }
}
