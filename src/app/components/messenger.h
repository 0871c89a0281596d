#pragma once

#include <QObject>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

#include <chrono>

namespace pelarin {

// The snack bar of the window: one message at a time, a new one replaces
// the one showing, each stays for a fixed time.
class Messenger : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("one per application")
    Q_PROPERTY(QString text READ text NOTIFY changed)
    Q_PROPERTY(bool showing READ showing NOTIFY changed)
    // Grows with every message, so the view can restart its entrance.
    Q_PROPERTY(int serial READ serial NOTIFY changed)

public:
    static inline const QString networkErrorText = QStringLiteral("网络异常，请检查网络或稍候再试");
    static inline const QString serviceErrorText = QStringLiteral("服务异常，请稍候再试");
    static inline const QString loginExpiredText = QStringLiteral("登陆已失效");

    explicit Messenger(std::chrono::milliseconds duration = std::chrono::seconds(3),
                       QObject* parent = nullptr);

    QString text() const { return m_text; }
    bool showing() const { return m_showing; }
    int serial() const { return m_serial; }
    std::chrono::milliseconds duration() const { return m_duration; }

    void showSnackbar(const QString& text);
    void showNetworkError() { showSnackbar(networkErrorText); }
    void showServiceError() { showSnackbar(serviceErrorText); }
    Q_INVOKABLE void hide();

Q_SIGNALS:
    void changed();
    void shown(const QString& text);

private:
    std::chrono::milliseconds m_duration;
    QTimer m_timer;
    QString m_text;
    bool m_showing = false;
    int m_serial = 0;
};

} // namespace pelarin
