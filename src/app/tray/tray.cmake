# The tray icon, starting hidden in it, notifications outside the window.
target_sources(pelarin_app PRIVATE
    tray/notifications.cpp tray/notifications.h
    tray/tray_state.cpp tray/tray_state.h)
qt_target_qml_sources(pelarin_app QML_FILES
    tray/TrayIcon.qml)
