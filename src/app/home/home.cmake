# The main screen: its menu, the close question, the demo page.
target_sources(pelarin_app PRIVATE
    home/home_page.cpp home/home_page.h)
qt_target_qml_sources(pelarin_app QML_FILES
    home/CloseDialog.qml
    home/DemoPage.qml
    home/HomeMenu.qml
    home/HomePage.qml)
