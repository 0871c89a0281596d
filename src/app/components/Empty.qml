import QtQuick
import QtQuick.Controls
import Pelarin

// Nothing to show yet: a picture with "暂无" + subject + "呦～".
Item {
    id: empty

    property string subject: "数据"

    anchors.centerIn: parent
    width: 230
    height: 219

    Image {
        anchors.fill: parent
        source: "qrc:/assets/images/empty.png"
        fillMode: Image.PreserveAspectFit
        sourceSize.width: 460
    }

    Label {
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        text: "暂无" + empty.subject + "呦～"
        color: Theme.primary
        font.pixelSize: 18
    }
}
