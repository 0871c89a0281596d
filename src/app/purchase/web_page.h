#pragma once

#include "shell/page_state.h"
#include "shell/platform.h"

#include <QtQml/qqmlregistration.h>

namespace pelarin {

// The provider's payment page inside the client (phones with the Alipay
// app): the user sees only a spinner; the first hand-over to the Alipay app
// goes to the system and closes the page.
class WebPageState : public pelarin::PageState {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the route table")
    Q_PROPERTY(QString data READ data NOTIFY dataChanged)

public:
    static constexpr int pageNumber = 9;

    explicit WebPageState(PelarinApp& app, QObject* parent = nullptr);

    QString data() const { return m_data; }

    // What becomes of a navigation of the web view: followed, or handed to
    // the system (the page views to record, the address to open) and closed.
    struct Decision {
        bool follow = true;
        QList<int> views;
        QString open; // empty: nothing is opened
        bool operator==(const Decision&) const = default;
    };
    static Decision decide(const QString& address, const QString& data, Platform& platform);

    // Whether a web view may follow a navigation to this address ("alipay://"
    // and "alipays://" go to the system, and the page closes).
    Q_INVOKABLE bool navigationRequested(const QString& address);
    // A page failed to load; the payment address failing ends the page.
    Q_INVOKABLE void loadFailed(const QString& address);

Q_SIGNALS:
    void dataChanged();

protected:
    void attached() override;
    void start() override;

private:
    void _closeLater();

    QString m_data;
    bool m_closing = false;
};

} // namespace pelarin
