import QtQuick
import QtQuick as Q
import Pelarin

// The side drawer under the main content: opening it slides the main
// content towards the end side and shrinks it, uncovering the drawer.
Item {
    id: root

    required property InnerDrawerState drawer
    property Component drawerContent
    property Component mainContent

    Rectangle {
        anchors.fill: parent
        color: Theme.background
    }

    // The drawer lies inside the drag layer, beneath the main content: the
    // layer watches the presses its items take and takes a drag over from
    // them once it is clearly sideways, so a tap on an entry stays the entry's.
    DrawerDragArea {
        id: dragLayer
        objectName: "dragLayer"
        anchors.fill: parent
        drawer: root.drawer

        FocusScope {
            id: drawerScope
            objectName: "drawerScope"
            x: root.drawer.side === InnerDrawerState.Start ? 0 : root.width - width
            width: root.drawer.drawerWidth
            height: root.height

            Q.Loader {
                anchors.fill: parent
                focus: true
                sourceComponent: root.drawerContent
            }
        }

        Rectangle {
            objectName: "shade"
            anchors.fill: parent
            visible: root.drawer.value > 0
            color: root.drawer.shadeColor
        }

        Item {
            id: box
            anchors.right: parent.right
            width: root.width * root.drawer.widthFactor
            height: root.height

            Item {
                id: main
                objectName: "main"
                width: root.width
                height: root.height
                transform: Scale {
                    origin.x: 0
                    origin.y: main.height / 2
                    xScale: root.drawer.contentScale
                    yScale: root.drawer.contentScale
                }

                Repeater {
                    model: 5
                    Rectangle {
                        required property int index
                        visible: root.drawer.value < 1
                        anchors.fill: parent
                        anchors.margins: -(index + 1)
                        color: "transparent"
                        border.width: 1
                        border.color: Qt.rgba(0, 0, 0, 0.5 * (5 - index) / 15)
                    }
                }

                Q.Loader {
                    anchors.fill: parent
                    sourceComponent: root.mainContent
                }

                MouseArea {
                    objectName: "cover"
                    anchors.fill: parent
                    visible: root.drawer.coverShown
                    Accessible.role: Accessible.Button
                    Accessible.name: "关闭"
                    Accessible.ignored: !root.drawer.coverAccessible
                    onClicked: root.drawer.close()
                    onWheel: wheel => wheel.accepted = true

                    Rectangle {
                        anchors.fill: parent
                        color: root.drawer.coverColor
                    }
                }
            }
        }

        MouseArea {
            objectName: "edgeStrip"
            x: root.drawer.side === InnerDrawerState.Start ? 0 : root.width - width
            width: root.drawer.edgeWidth
            height: root.height
            visible: root.drawer.edgeStripShown
            // Drags start here; taps go on to what lies beneath (the menu button).
            onPressed: mouse => mouse.accepted = false
        }
    }

    function measure() {
        root.drawer.measure(main.width, root.width, root.height)
    }

    // Measures once the layout has settled.
    Timer {
        id: measureLater
        interval: 0
        onTriggered: root.measure()
    }

    onWidthChanged: measureLater.restart()
    Component.onCompleted: measureLater.restart()

    Connections {
        target: root.drawer
        function onValueChanged() {
            measureLater.restart()
        }
        function onFocusDrawerRequested() {
            drawerScope.forceActiveFocus()
        }
    }
}
