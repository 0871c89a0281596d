# The settings page: start at login, connect on start, the proxy mode and,
# on desktops without a proxy setting, the terminal's proxy variables.
target_sources(pelarin_app PRIVATE
    settings/settings_page.cpp settings/settings_page.h)
qt_target_qml_sources(pelarin_app QML_FILES
    settings/SettingsPage.qml)
