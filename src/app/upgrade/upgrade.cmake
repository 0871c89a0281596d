# The version check: the release dialog and the installer's download.
target_sources(pelarin_app PRIVATE
    upgrade/version.cpp upgrade/version.h)
qt_target_qml_sources(pelarin_app QML_FILES
    upgrade/ProgressDialog.qml
    upgrade/ReleaseDialog.qml)
