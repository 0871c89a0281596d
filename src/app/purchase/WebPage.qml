import QtQuick
import QtQuick.Controls
import Pelarin

// The payment's web page: the user sees only a spinner while the page hands
// the payment over and closes.
AppPage {
    id: page

    required property WebPageState controller

    pageTitle: "支付"

    Rectangle {
        anchors.fill: parent
        color: Theme.background

        BusyIndicator {
            anchors.centerIn: parent
            running: true
        }
    }
}
