#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <stdexcept>

namespace pelarin {

// A failure the other end reported for a call.
class PlatformException : public std::runtime_error {
public:
    PlatformException(QString code, QString message)
        : std::runtime_error(message.toStdString())
        , code(std::move(code))
        , message(std::move(message))
    {
    }
    QString code;
    QString message;
};

// Nobody on the other end handles the call (no end attached, or an unknown method).
class MissingPluginException : public std::runtime_error {
public:
    explicit MissingPluginException(const QString& what)
        : std::runtime_error(what.toStdString())
    {
    }
};

struct MethodCall {
    QString method;
    QVariantMap arguments;
};

// What answers calls on one side of a channel: the native host in the
// application, a scripted end in tests, the client's own handler. Throws
// PlatformException for a failure and MissingPluginException for a method
// it does not implement.
using MethodHandler = std::function<QCoro::Task<QVariant>(MethodCall)>;

// A named channel between the client and native code of its host, carrying
// calls both ways: a method name and an argument map, one result or a failure.
class MethodChannel {
public:
    explicit MethodChannel(QString name)
        : m_name(std::move(name))
    {
    }

    const QString& name() const { return m_name; }

    // Client to native. Throws MissingPluginException without a native end.
    QCoro::Task<QVariant> invokeMethod(QString method, QVariantMap arguments = {}) const;
    // Native to client; answered as not implemented without a client handler.
    QCoro::Task<QVariant> receive(MethodCall call) const;

    // The native end; an empty handler detaches it.
    void setNativeHandler(MethodHandler handler) { m_native = std::move(handler); }
    // The client's receiver; an empty handler removes it.
    void setMethodCallHandler(MethodHandler handler) { m_handler = std::move(handler); }
    bool hasMethodCallHandler() const { return bool(m_handler); }

private:
    QString m_name;
    MethodHandler m_native;
    MethodHandler m_handler;
};

} // namespace pelarin
