# Support: the chat with its push connection, and the picture and QR-code pages.
target_sources(pelarin_app PRIVATE
    support/support_page.cpp support/support_page.h)
qt_target_qml_sources(pelarin_app QML_FILES
    support/ImagePage.qml
    support/ImageMessageTile.qml
    support/MessageInput.qml
    support/MessageTile.qml
    support/PictureIcon.qml
    support/QrcodeMessageTile.qml
    support/QrcodePage.qml
    support/SupportPage.qml
    support/TextMessageTile.qml
    support/UriMessageTile.qml)
