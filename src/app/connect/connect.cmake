# Connecting: the connect panel and button, nodes, proxy mode, the banner.
target_sources(pelarin_app PRIVATE
    connect/ad_banner.cpp connect/ad_banner.h
    connect/connect_button.cpp connect/connect_button.h
    connect/connect_panel.cpp connect/connect_panel.h
    connect/node_list_page.cpp connect/node_list_page.h
    connect/proxy_page.cpp connect/proxy_page.h
    connect/sites_dialog.cpp connect/sites_dialog.h)
qt_target_qml_sources(pelarin_app QML_FILES
    connect/AdBanner.qml
    connect/AnimatedCircle.qml
    connect/ConnectButton.qml
    connect/ConnectButtonFace.qml
    connect/ConnectPanel.qml
    connect/ExpiredDialog.qml
    connect/HolePainter.qml
    connect/NodeButton.qml
    connect/NodeIcon.qml
    connect/NodeListPage.qml
    connect/PlanButton.qml
    connect/ProxyPage.qml
    connect/SitesDialog.qml
    connect/VipNodeDialog.qml)
