import QtQuick
import Pelarin

// The advertisement carousel: the service's pictures, 2:1, with dots under
// them. An empty box of the same size stands in while there is nothing to
// show. With more than one picture it wraps around and advances by itself
// while the hosting page is on top.
Item {
    id: banner

    required property AdBannerState controller
    property int slideDuration: 800
    readonly property real contentWidth: Math.min(width, 450)

    implicitWidth: 450
    implicitHeight: contentWidth / 2 + 24

    Item {
        id: carousel
        anchors.horizontalCenter: parent.horizontalCenter
        width: banner.contentWidth
        height: width / 2
        visible: banner.controller.count > 0
        clip: true

        PathView {
            id: view
            objectName: "carousel"
            anchors.fill: parent
            model: banner.controller.ads
            interactive: banner.controller.count > 1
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

            onCurrentIndexChanged: banner.controller.index = currentIndex

            delegate: Item {
                id: page

                required property int index
                required property var modelData

                width: view.width
                height: view.height

                // Loads the picture; the canvas below shows it.
                Image {
                    id: picture
                    objectName: "picture"

                    property bool failed: false

                    visible: false
                    source: failed ? banner.controller.fallbackPicture : page.modelData.imageUri
                    asynchronous: true
                    cache: true
                    onStatusChanged: {
                        if (status === Image.Error && !failed)
                            failed = true
                        else if (status === Image.Ready)
                            canvas.requestPaint()
                    }
                }

                // The picture filling the page, cut to the carousel's rounded
                // outline: the corners stay with the carousel while pages slide.
                Canvas {
                    id: canvas

                    readonly property real viewportX: -page.x
                    readonly property real viewportY: -page.y

                    anchors.fill: parent
                    onViewportXChanged: requestPaint()
                    onViewportYChanged: requestPaint()
                    onPaint: {
                        const ctx = getContext("2d")
                        ctx.reset()
                        if (picture.status !== Image.Ready || picture.implicitWidth <= 0)
                            return
                        ctx.beginPath()
                        ctx.roundedRect(viewportX, viewportY, view.width, view.height, 10, 10)
                        ctx.clip()
                        // Cover the page, centred, keeping the picture's proportions.
                        const scale = Math.max(width / picture.implicitWidth, height / picture.implicitHeight)
                        const w = picture.implicitWidth * scale
                        const h = picture.implicitHeight * scale
                        ctx.drawImage(picture, (width - w) / 2, (height - h) / 2, w, h)
                    }
                }

                MouseArea {
                    anchors.fill: parent
                    onClicked: banner.controller.tap(page.index)
                }
            }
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

        Binding {
            target: banner.controller
            property: "held"
            value: view.moving
        }

        Connections {
            target: banner.controller
            function onAdvanceRequested() {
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
        visible: banner.controller.count > 1

        Repeater {
            model: banner.controller.count > 1 ? banner.controller.count : 0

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
                    opacity: dot.index === banner.controller.index ? 0.8 : 0.2
                }
            }
        }
    }
}
