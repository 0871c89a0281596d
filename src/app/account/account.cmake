# Sign-in and recovery, the password and inviter pages, the personal page.
target_sources(pelarin_app PRIVATE
    account/forgot_page.cpp account/forgot_page.h
    account/inviter_page.cpp account/inviter_page.h
    account/login_page.cpp account/login_page.h
    account/password_page.cpp account/password_page.h
    account/personal_page.cpp account/personal_page.h)
qt_target_qml_sources(pelarin_app QML_FILES
    account/AccountPanel.qml
    account/ForgotPage.qml
    account/InviterPage.qml
    account/LoginPage.qml
    account/PasswordPage.qml
    account/PersonalPage.qml)
