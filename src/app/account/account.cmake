# Sign-in and recovery pages.
target_sources(pelarin_app PRIVATE
    account/forgot_page.cpp account/forgot_page.h
    account/login_page.cpp account/login_page.h)
qt_target_qml_sources(pelarin_app QML_FILES
    account/ForgotPage.qml
    account/LoginPage.qml)
