#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <exception>
#include <functional>

namespace pelarin {

class PelarinApp;

// The state behind the `Loader` component: the page's pending data
// operation, and what to show for it (content, spinner or error view).
// The owning screen replaces the operation to retry.
class LoaderState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by its page")
    Q_PROPERTY(Status status READ status NOTIFY changed)
    Q_PROPERTY(QVariant value READ value NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
    Q_PROPERTY(bool canRetry READ canRetry NOTIFY changed)

public:
    enum class Status { Content, Waiting, Error };
    Q_ENUM(Status)

    explicit LoaderState(PelarinApp& app, QObject* parent = nullptr);
    ~LoaderState() override { *m_alive = false; }

    Status status() const { return m_status; }
    // The loaded value; invalid without an operation.
    QVariant value() const { return m_value; }
    QString errorText() const { return m_errorText; }
    bool canRetry() const { return bool(m_retry); }
    std::exception_ptr failure() const { return m_failure; }

    // Starts showing this operation; a previous one still running is ignored.
    void setOperation(QCoro::Task<QVariant> operation);
    template <typename T> void setOperation(QCoro::Task<T> operation)
    {
        setOperation(_asVariant(std::move(operation)));
    }
    // No operation: the content shows at once, without a value.
    void clearOperation();
    void setRetry(std::function<void()> retry);
    Q_INVOKABLE void retry();

Q_SIGNALS:
    void changed();

private:
    template <typename T> static QCoro::Task<QVariant> _asVariant(QCoro::Task<T> operation)
    {
        co_return QVariant::fromValue(co_await std::move(operation));
    }
    QCoro::Task<> _run(QCoro::Task<QVariant> operation, int generation);
    void _finish(const QVariant& value, std::exception_ptr failure);

    QPointer<PelarinApp> m_app;
    Status m_status = Status::Content;
    QVariant m_value;
    QString m_errorText;
    std::exception_ptr m_failure;
    std::function<void()> m_retry;
    int m_generation = 0;
    // Tells a finishing operation that the state is gone.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace pelarin
