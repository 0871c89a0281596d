import QtQuick
import QtQuick as Q
import Pelarin

// Shows the route stack: every page and dialog, bottom first; what lies
// under the topmost page is hidden.
Item {
    id: stack

    required property Navigator navigator

    Repeater {
        model: stack.navigator

        delegate: FocusScope {
            id: entry

            required property int index
            required property Route route
            required property url source
            required property QtObject controller
            required property bool dialog
            // Lets components find the page they are shown in.
            readonly property QtObject pelarinPageState: controller

            width: stack.width
            height: stack.height
            visible: index >= stack.navigator.opaqueFrom
            focus: index === stack.navigator.count - 1

            Rectangle {
                anchors.fill: parent
                visible: entry.dialog
                color: Theme.barrier

                MouseArea {
                    anchors.fill: parent
                    onClicked: stack.navigator.barrierTapped(entry.route)
                    onWheel: wheel => wheel.accepted = true
                }
            }

            Q.Loader {
                id: view
                anchors.fill: parent
                focus: true
                // The page's own focus (an input that takes it) follows the route's.
                onLoaded: item.focus = true
                Component.onCompleted: setSource(entry.source, {"controller": entry.controller})
            }

            NumberAnimation on opacity {
                running: entry.index > 0
                from: 0
                to: 1
                duration: 150
            }
        }
    }
}
