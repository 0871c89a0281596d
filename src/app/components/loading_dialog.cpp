#include "components/loading_dialog.h"

namespace pelarin {

QUrl LoadingDialog::source()
{
    return qmlUrl(QStringLiteral("components/LoadingDialog.qml"));
}

Route* LoadingDialog::_open(PelarinApp& app, const QString& message)
{
    Route* route = app.makeDialog(source(), new LoadingDialogState(message),
                                  Route::Options{.barrierDismissible = false, .backDismissible = false},
                                  /*take=*/true);
    app.navigator().push(route);
    return route;
}

void LoadingDialog::_close(PelarinApp* app, Route* dialog)
{
    // Its own route, even if something was pushed above it meanwhile.
    if (app && dialog) {
        app->navigator().pop(dialog);
    }
}

} // namespace pelarin
