import QtQuick
import Pelarin

// A page hosting the side drawer the way the home page does.
Item {
    id: page

    required property PageState controller

    InnerDrawerState {
        id: drawerState
        objectName: "drawerState"
        page: page.controller
    }

    InnerDrawer {
        anchors.fill: parent
        drawer: drawerState
        drawerContent: Component {
            Rectangle {
                objectName: "menu"
                color: "#363133"
            }
        }
        mainContent: Component {
            Rectangle {
                color: "#262022"

                MouseArea {
                    objectName: "mainArea"
                    property int clicks: 0
                    anchors.fill: parent
                    onClicked: clicks++
                }
            }
        }
    }
}
