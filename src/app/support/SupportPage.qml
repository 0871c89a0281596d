import QtQuick
import QtQuick.Controls
import Pelarin

// The chat with support: the conversation, the input bar, and a button that
// jumps back to the newest message once the user has scrolled up.
AppPage {
    id: page

    required property SupportPageState controller

    pageTitle: "联系客服"

    FontLoader {
        id: icons
        source: "qrc:/assets/fonts/CustomIcons.ttf"
    }

    actions: [
        ToolButton {
            objectName: "faq"
            focusPolicy: Qt.NoFocus
            text: "常见问题"
            font.pixelSize: 15
            palette.buttonText: "white"
            onClicked: page.controller.openHelp()
        },
        ToolButton {
            objectName: "refresh"
            focusPolicy: Qt.NoFocus
            text: "\ue801"
            font.family: icons.font.family
            font.pixelSize: 22
            onClicked: page.controller.refresh()
        }
    ]

    Loader {
        id: body
        anchors.fill: parent
        loaderState: page.controller.loader
        content: Component {
            Item {
                id: chat

                readonly property bool empty: page.controller.messages.count === 0
                // At the newest message as of the last scroll. Tiles built
                // while the user scrolls change the estimated extent, so
                // growth follows only a list that was at its very end.
                property bool atBottom: true
                // Between a jump and its second look the list may pass through
                // positions of its own; they are no scrolling of the user's.
                property bool settling: false

                // How far the list can scroll, in its own coordinates.
                function maxY() {
                    return Math.max(list.originY, list.originY + list.contentHeight - list.height)
                }
                function reportScroll() {
                    if (chat.settling)
                        return
                    chat.atBottom = chat.maxY() - list.contentY < 2
                    page.controller.scrolled(chat.maxY() - list.originY, list.contentY - list.originY)
                }
                function followContent() {
                    if ((chat.atBottom || chat.settling) && !scroller.running)
                        chat.jumpToBottom()
                    chat.reportScroll()
                }
                function followHeight() {
                    if (!page.controller.showJump && !scroller.running)
                        chat.jumpToBottom()
                    chat.reportScroll()
                }
                function jumpToBottom() {
                    chat.settling = true
                    afterJump.noted = chat.maxY()
                    list.positionViewAtEnd()
                    afterJump.restart()
                }
                function glideToBottom() {
                    scroller.noted = chat.maxY()
                    scroller.to = scroller.noted
                    scroller.restart()
                    recheck.restart()
                }

                // A tap outside a control drops the keyboard focus; the
                // press then goes on to what lies below.
                MouseArea {
                    anchors.fill: parent
                    z: 1
                    onPressed: mouse => {
                        const field = input.field
                        const inField = field.contains(field.mapFromItem(chat, mouse.x, mouse.y))
                        if (!inField)
                            chat.forceActiveFocus()
                        mouse.accepted = false
                    }
                }

                Label {
                    objectName: "noMessages"
                    anchors.horizontalCenter: parent.horizontalCenter
                    y: (input.y - height) / 2
                    visible: chat.empty
                    text: "暂无消息"
                    color: Theme.subtitle
                    font.pixelSize: 16
                }

                ListView {
                    id: list
                    objectName: "messageList"
                    anchors.top: parent.top
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.bottom: input.top
                    visible: !chat.empty
                    clip: true
                    spacing: 8
                    topMargin: 8
                    bottomMargin: 8
                    leftMargin: 8
                    rightMargin: 8
                    boundsBehavior: Flickable.StopAtBounds
                    // Only what is visible is built, and a tile that scrolled
                    // out serves the next one to come into view. Tiles kept
                    // beyond the edges would join the layout and drawing of
                    // every frame, so a new message's first frame came later.
                    // Not 0: with no buffer at all, the list released tiles at
                    // the edges of the view while they still showed.
                    cacheBuffer: 1
                    reuseItems: true
                    model: page.controller.messages

                    delegate: MessageTile {
                        controller: page.controller
                        width: ListView.view.width - 16
                    }

                    add: Transition {
                        NumberAnimation {
                            property: "opacity"
                            from: 0
                            to: 1
                            duration: 250
                        }
                    }

                    onContentYChanged: chat.reportScroll()
                    // New entries, a picture that arrived or a resized window
                    // keep the newest message in sight, unless the user has
                    // scrolled up.
                    onContentHeightChanged: chat.followContent()
                    onHeightChanged: chat.followHeight()

                    NumberAnimation {
                        id: scroller
                        property real noted: 0
                        target: list
                        property: "contentY"
                        duration: 100
                        easing.type: Easing.OutCubic
                    }
                    Timer {
                        id: recheck
                        interval: 100
                        onTriggered: {
                            if (chat.maxY() > scroller.noted)
                                chat.glideToBottom()
                        }
                    }
                }

                // Scrolling waits for the next turn of the event loop, when
                // the list has laid out what was just added.
                Connections {
                    target: page.controller
                    function onScrollToBottom(animated) {
                        nextTurn.animated = animated
                        nextTurn.restart()
                    }
                }
                Timer {
                    id: nextTurn
                    property bool animated: false
                    interval: 0
                    onTriggered: nextTurn.animated ? chat.glideToBottom() : chat.jumpToBottom()
                }
                // A jump looks once more: the extent may have grown meanwhile.
                Timer {
                    id: afterJump
                    property real noted: 0
                    interval: 0
                    onTriggered: {
                        if (chat.maxY() > afterJump.noted)
                            list.positionViewAtEnd()
                        chat.settling = false
                        chat.reportScroll()
                    }
                }

                // Down to the newest message; shows once the user scrolled up.
                RoundButton {
                    id: jump
                    objectName: "jumpButton"
                    anchors.right: parent.right
                    anchors.rightMargin: 16
                    anchors.bottom: parent.bottom
                    anchors.bottomMargin: 64
                    z: 2
                    width: 48
                    height: 48
                    focusPolicy: Qt.NoFocus
                    opacity: page.controller.showJump ? 1 : 0
                    visible: opacity > 0
                    Behavior on opacity {
                        NumberAnimation {
                            duration: 200
                            easing.type: Easing.OutCubic
                        }
                    }
                    background: Rectangle {
                        radius: width / 2
                        color: Theme.card
                        border.color: Theme.hint
                    }
                    contentItem: Text {
                        text: "↓"
                        color: "white"
                        font.pixelSize: 24
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                    }
                    onClicked: chat.glideToBottom()
                }

                MessageInput {
                    id: input
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.bottom: parent.bottom
                    z: 2
                    onSend: text => page.controller.send(text)
                }
            }
        }
    }
}
