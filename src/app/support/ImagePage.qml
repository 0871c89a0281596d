import QtQuick
import QtQuick.Controls
import Pelarin

// A message's picture over the whole page: the wheel or a pinch zooms,
// dragging pans.
AppPage {
    id: page

    required property ImagePageState controller

    pageTitle: "图片"

    Item {
        id: stage
        anchors.fill: parent
        clip: true

        Image {
            id: picture
            objectName: "picture"
            width: stage.width
            height: stage.height
            source: page.controller.address
            fillMode: Image.PreserveAspectFit
            asynchronous: true

            PinchHandler {
                target: picture
                minimumScale: 1
                maximumScale: 8
                minimumRotation: 0
                maximumRotation: 0
            }
            DragHandler {
                target: picture
            }
            WheelHandler {
                objectName: "zoom"
                target: picture
                property: "scale"
                targetScaleMultiplier: 1.2
                targetTransformAroundCursor: true
            }
        }

        BusyIndicator {
            anchors.centerIn: parent
            running: picture.status === Image.Loading
            visible: running
        }

        PictureIcon {
            anchors.centerIn: parent
            visible: picture.status === Image.Error || String(page.controller.address) === ""
            broken: true
            width: 100
            height: 100
        }
    }
}
