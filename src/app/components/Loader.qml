import QtQuick
import QtQuick as Q
import QtQuick.Controls
import Pelarin

// A page's data: a spinner while it loads, then the content, or the error
// view with its retry button.
Item {
    id: loader

    required property LoaderState loaderState
    // Built when the data is there; it reads the value from `loaderState.value`.
    property Component content

    BusyIndicator {
        anchors.centerIn: parent
        visible: loader.loaderState.status === LoaderState.Waiting
        running: visible
    }

    Q.Loader {
        anchors.fill: parent
        active: loader.loaderState.status === LoaderState.Content
        sourceComponent: loader.content
    }

    Column {
        anchors.centerIn: parent
        visible: loader.loaderState.status === LoaderState.Error
        spacing: 0

        Image {
            anchors.horizontalCenter: parent.horizontalCenter
            width: 150
            source: "qrc:/assets/images/network.png"
            fillMode: Image.PreserveAspectFit
            sourceSize.width: 300
        }

        Label {
            anchors.horizontalCenter: parent.horizontalCenter
            topPadding: 48
            bottomPadding: 16
            text: loader.loaderState.errorText
            color: "white"
        }

        Button {
            anchors.horizontalCenter: parent.horizontalCenter
            visible: loader.loaderState.canRetry
            text: "刷新重试"
            primary: true
            small: true
            fixedWidth: 120
            onClicked: loader.loaderState.retry()
        }
    }
}
