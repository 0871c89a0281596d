/*
 * Shows a QML dialog as a route and lets it close itself with a result: show pushes the route and
 * returns the navigator's task, and close pops that route with the value.
 */
#include "components/dialog_state.h"

#include "shell/pelarin_app.h"

namespace pelarin {

DialogState::DialogState(QObject* parent)
    : QObject(parent)
{
}

void DialogState::close(const QVariant& result)
{
    // The route is a QPointer, so closing after the route is destroyed does nothing.
    if (m_route && m_route->navigator()) {
        m_route->navigator()->pop(m_route, result);
    }
}

QCoro::Task<QVariant> DialogState::show(PelarinApp& app, const QString& file, DialogState* state,
                                        QPointer<Route>* route, Route::Options options)
{
    if (!state) {
        state = new DialogState();
    }
    Route* made = app.makeDialog(qmlUrl(file), state, options, true);
    // Set before the push, so close already has its route when the dialog appears.
    state->m_route = made;
    if (route) {
        *route = made;
    }
    return app.navigator().push(made);
}

} // namespace pelarin
