#pragma once

#include "rpc/errors.h"
#include "shell/pelarin_app.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace pelarin {

// What the loading dialog shows under its spinner.
class LoadingDialogState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by LoadingDialog::show")
    Q_PROPERTY(QString message READ message CONSTANT)

public:
    explicit LoadingDialogState(QString message, QObject* parent = nullptr)
        : QObject(parent)
        , m_message(std::move(message))
    {
    }
    QString message() const { return m_message; }

private:
    QString m_message;
};

// A modal spinner over the window for as long as an operation runs. Neither
// the barrier nor the back key closes it.
class LoadingDialog {
public:
    // The operation's value; nothing after a service or transport failure,
    // which are reported as snack bars. Any other failure passes through
    // after the dialog has closed.
    template <typename T>
    static QCoro::Task<std::optional<T>> show(PelarinApp& app, QCoro::Task<T> operation, QString message)
    {
        QPointer<PelarinApp> owner(&app);
        QPointer<Route> dialog = _open(app, message);
        std::optional<T> result;
        std::exception_ptr failure;
        try {
            result.emplace(co_await std::move(operation));
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure && owner) {
            switch (classifyError(failure)) {
            case ErrorKind::Service:
                owner->messenger().showServiceError();
                failure = nullptr;
                break;
            case ErrorKind::Transport:
                owner->messenger().showNetworkError();
                failure = nullptr;
                break;
            case ErrorKind::Other:
                break;
            }
        }
        _close(owner, dialog);
        if (failure) {
            std::rethrow_exception(failure);
        }
        co_return result;
    }

    static QUrl source();

private:
    static Route* _open(PelarinApp& app, const QString& message);
    static void _close(PelarinApp* app, Route* dialog);
};

} // namespace pelarin
