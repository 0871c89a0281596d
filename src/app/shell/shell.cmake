# The root of the application: global objects, navigation, the window.
target_sources(pelarin_app PRIVATE
    shell/chinese.cpp shell/chinese.h
    shell/completer.h
    shell/navigator.cpp shell/navigator.h
    shell/network_factory.cpp shell/network_factory.h
    shell/page_state.cpp shell/page_state.h
    shell/pelarin_app.cpp shell/pelarin_app.h
    shell/platform.cpp shell/platform.h
    shell/qml_globals.h
    shell/recovery_command.cpp shell/recovery_command.h
    shell/routes.cpp
    shell/single_instance.cpp shell/single_instance.h
    shell/startup_trace.cpp shell/startup_trace.h
    shell/window_geometry.cpp shell/window_geometry.h)
qt_target_qml_sources(pelarin_app QML_FILES
    shell/Main.qml
    shell/RouteStack.qml
    shell/SnackBar.qml
    shell/Theme.qml)
