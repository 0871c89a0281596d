# Membership purchase: plans and coupons, payment and the order records.
target_sources(pelarin_app PRIVATE
    purchase/coupon_dialog.cpp purchase/coupon_dialog.h
    purchase/order_list_page.cpp purchase/order_list_page.h
    purchase/pay_page.cpp purchase/pay_page.h
    purchase/plan_page.cpp purchase/plan_page.h
    purchase/web_page.cpp purchase/web_page.h)
qt_target_qml_sources(pelarin_app QML_FILES
    purchase/CouponDialog.qml
    purchase/CouponList.qml
    purchase/CouponTile.qml
    purchase/DisconnectDialog.qml
    purchase/LeavePayDialog.qml
    purchase/OrderListPage.qml
    purchase/PaidDialog.qml
    purchase/PayPage.qml
    purchase/PendingDialog.qml
    purchase/PlanPage.qml
    purchase/PlanTile.qml
    purchase/WebPage.qml)
