import QtQuick
import QtQuick.Controls
import Pelarin

// The standard page frame: an app bar with the centred title (the
// application's name when none is given), a back arrow when there is a page
// to go back to, a thin progress bar while busy, the body and an optional
// floating control.
Page {
    id: page

    property string pageTitle: AppConfig.appName
    property bool busy: false
    property bool showBack: PelarinApp.navigator.canPop
    property alias actions: actionRow.data
    property Item floating: null
    default property alias body: bodyHolder.data

    background: Rectangle {
        color: Theme.background
    }

    header: ToolBar {
        height: 56
        background: Rectangle {
            color: Theme.background
        }

        ToolButton {
            id: backButton
            objectName: "back"
            anchors.left: parent.left
            anchors.verticalCenter: parent.verticalCenter
            visible: page.showBack
            focusPolicy: Qt.NoFocus
            icon.source: "qrc:/assets/images/back.png"
            icon.color: "white"
            onClicked: PelarinApp.navigator.back()
        }

        Label {
            anchors.centerIn: parent
            width: parent.width - 2 * Math.max(backButton.width, actionRow.width) - 16
            horizontalAlignment: Text.AlignHCenter
            elide: Text.ElideRight
            text: page.pageTitle
            color: "white"
            font.pixelSize: 20
        }

        Row {
            id: actionRow
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
        }

        // A thin white bar that runs along the bottom while busy.
        Item {
            id: busyBar
            objectName: "busyBar"
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            height: 1
            clip: true
            visible: page.busy

            Rectangle {
                id: runner
                width: busyBar.width * 0.3
                height: 1
                color: "white"

                NumberAnimation on x {
                    from: -runner.width
                    to: busyBar.width
                    duration: 1200
                    loops: Animation.Infinite
                    running: busyBar.visible
                }
            }
        }
    }

    Item {
        id: bodyHolder
        anchors.fill: parent
    }

    Item {
        id: floatingHolder
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 16
        width: childrenRect.width
        height: childrenRect.height
        data: page.floating ? [page.floating] : []
    }
}
