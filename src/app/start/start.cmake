# Start-up checks and the welcome page.
target_sources(pelarin_app PRIVATE
    start/startup_page.cpp start/startup_page.h
    start/welcome_page.cpp start/welcome_page.h)
qt_target_qml_sources(pelarin_app QML_FILES
    start/ConsentDialog.qml
    start/PermissionDialog.qml
    start/StartupPage.qml
    start/WelcomePage.qml)
