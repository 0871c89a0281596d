import QtQuick
import Pelarin

// "我的帐户": the account panel once the account has been refreshed.
AppPage {
    id: page

    required property PersonalPageState controller

    pageTitle: "我的帐户"

    Loader {
        anchors.fill: parent
        loaderState: page.controller.loader
        content: Component {
            Flickable {
                id: scroller
                clip: true
                contentWidth: width
                contentHeight: accountPanel.height
                boundsBehavior: Flickable.StopAtBounds

                AccountPanel {
                    id: accountPanel
                    width: scroller.width
                    panelState: page.controller.panel
                }
            }
        }
    }
}
