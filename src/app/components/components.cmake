# Building blocks shared by the pages.
target_sources(pelarin_app PRIVATE
    components/dialog_state.cpp components/dialog_state.h
    components/failures.cpp components/failures.h
    components/form_page.cpp components/form_page.h
    components/future_loader.h
    components/inner_drawer.cpp components/inner_drawer.h
    components/loader.cpp components/loader.h
    components/loading_dialog.cpp components/loading_dialog.h
    components/messenger.cpp components/messenger.h
    components/qr_code.cpp components/qr_code.h)
qt_target_qml_sources(pelarin_app QML_FILES
    components/AppDialog.qml
    components/AppPage.qml
    components/Button.qml
    components/CustomClipPath.qml
    components/Empty.qml
    components/FormPage.qml
    components/InnerDrawer.qml
    components/Loader.qml
    components/LoadingDialog.qml
    components/Setting.qml
    components/SettingTile.qml
    components/TextInputRow.qml)
