import QtQuick
import QtQuick.Controls
import Pelarin

// The advertisement carousel: the service's pictures, 2:1, with dots under
// them. An empty box of the same size stands in while there is nothing to
// show. With more than one picture it wraps around and advances by itself
// while the hosting page is on top.
Item {
    id: banner

    property int advanceInterval: 4000
    property int slideDuration: 800
    // Painted into the carousel's corners to round them; the colour behind the banner.
    property color cornerColor: Theme.background
    readonly property AdBannerState controller: bannerState
    readonly property real contentWidth: Math.min(width, 450)

    implicitWidth: 450
    implicitHeight: contentWidth / 2 + 24

    AdBannerState {
        id: bannerState
        context: banner
    }

    Component.onCompleted: bannerState.load()

    Item {
        id: carousel
        anchors.horizontalCenter: parent.horizontalCenter
        width: banner.contentWidth
        height: width / 2
        visible: bannerState.count > 0
        clip: true

        PathView {
            id: view
            objectName: "carousel"
            anchors.fill: parent
            model: bannerState.ads
            interactive: bannerState.count > 1
            snapMode: PathView.SnapOneItem
            highlightRangeMode: PathView.StrictlyEnforceRange
            preferredHighlightBegin: 0.5
            preferredHighlightEnd: 0.5
            // Pages side by side, the current one in the middle.
            path: Path {
                startX: view.width / 2 - view.count * view.width / 2
                startY: view.height / 2

                PathLine {
                    x: view.width / 2 + view.count * view.width / 2
                    y: view.height / 2
                }
            }

            onCurrentIndexChanged: bannerState.index = currentIndex

            delegate: Item {
                id: page

                required property int index
                required property var modelData

                width: view.width
                height: view.height

                Image {
                    id: picture
                    objectName: "picture"

                    property bool failed: false

                    anchors.fill: parent
                    source: failed ? "qrc:/assets/images/banner.png" : page.modelData.imageUri
                    fillMode: Image.PreserveAspectCrop
                    asynchronous: true
                    cache: true
                    onStatusChanged: {
                        if (status === Image.Error && !failed)
                            failed = true
                    }
                }

                MouseArea {
                    anchors.fill: parent
                    onClicked: bannerState.tap(page.index)
                }
            }
        }

        // Rounds the corners (radius 10): a frame whose inner edge is the
        // rounded outline, cut to the carousel.
        Rectangle {
            anchors.fill: parent
            anchors.margins: -10
            radius: 20
            color: "transparent"
            border.width: 10
            border.color: banner.cornerColor
        }

        NumberAnimation {
            id: slide
            target: view
            property: "offset"
            duration: banner.slideDuration
            // Fast out, slow in.
            easing.type: Easing.BezierSpline
            easing.bezierCurve: [0.4, 0, 0.2, 1, 1, 1]
        }

        Timer {
            interval: banner.advanceInterval
            repeat: true
            running: bannerState.advancing && !view.moving
            onTriggered: {
                // A lower offset brings the next page in.
                slide.from = view.offset
                slide.to = Math.round(view.offset) - 1
                slide.restart()
            }
        }
    }

    Row {
        anchors.horizontalCenter: parent.horizontalCenter
        y: carousel.height + (24 - height) / 2
        visible: bannerState.count > 1

        Repeater {
            model: bannerState.count > 1 ? bannerState.count : 0

            delegate: Item {
                id: dot

                required property int index

                objectName: "dot" + index
                width: 16
                height: 16

                Rectangle {
                    anchors.centerIn: parent
                    width: 8
                    height: 8
                    radius: 4
                    color: "white"
                    opacity: dot.index === bannerState.index ? 0.8 : 0.2
                }
            }
        }
    }
}
