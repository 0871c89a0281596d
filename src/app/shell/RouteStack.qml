import QtQuick
import QtQuick as Q
import Pelarin

// Shows the route stack: every page and dialog, bottom first; what lies
// under the topmost page is hidden.
Item {
    id: stack

    required property Navigator navigator

    // The back key (Escape on a desktop) reaches here from whatever has the
    // focus, unless that used it.
    Keys.onPressed: event => {
        const back = event.key === Qt.Key_Escape || event.key === Qt.Key_Back
                   || (event.key === Qt.Key_Left && (event.modifiers & Qt.AltModifier));
        if (back)
            event.accepted = stack.navigator.back();
    }

    Repeater {
        model: stack.navigator

        delegate: FocusScope {
            id: entry

            required property int index
            required property Route route
            required property url source
            required property QtObject controller
            required property bool dialog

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

            // Every route but the first fades in once; a replacement starts
            // above the route it replaces, so it fades in too.
            NumberAnimation {
                id: entrance
                target: entry
                property: "opacity"
                from: 0
                to: 1
                duration: 150
            }

            Component.onCompleted: {
                if (index > 0)
                    entrance.start()
            }
        }
    }
}
