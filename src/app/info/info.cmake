# Help, the protocol texts and sharing.
target_sources(pelarin_app PRIVATE
    info/help_page.cpp info/help_page.h
    info/protocol_page.cpp info/protocol_page.h
    info/share_button.cpp info/share_button.h
    info/share_page.cpp info/share_page.h)
qt_target_qml_sources(pelarin_app QML_FILES
    info/HelpPage.qml
    info/ProtocolPage.qml
    info/ShareButton.qml
    info/SharePage.qml)
