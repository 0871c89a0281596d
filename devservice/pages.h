#pragma once

#include "backend.h"

#include <QHttpServerRequest>
#include <QHttpServerResponse>
#include <QString>

namespace devservice {

// The HTML side of the service: the payment page the client opens in a
// browser, the support console, the event list, and the pictures and
// landing pages the API's addresses point at. The console and the event
// list need the console key (from the data folder), kept in a cookie once
// given in the address.
class Pages {
public:
    Pages(Backend& backend, QString consoleKey, QString picturesDir);

    QHttpServerResponse index(const QHttpServerRequest& request);
    QHttpServerResponse payPage(const QString& tradeNo, const QHttpServerRequest& request);
    QHttpServerResponse payAction(const QString& tradeNo, const QString& action,
                                  const QHttpServerRequest& request);
    QHttpServerResponse console(const QHttpServerRequest& request);
    QHttpServerResponse conversation(const QString& accountId, const QHttpServerRequest& request);
    QHttpServerResponse reply(const QString& accountId, const QHttpServerRequest& request);
    QHttpServerResponse events(const QHttpServerRequest& request);
    QHttpServerResponse picture(const QString& name);
    QHttpServerResponse invite(const QString& code, const QHttpServerRequest& request);
    QHttpServerResponse download();

    static QHttpServerResponse html(const QString& title, const QString& body, int status = 200,
                                    int refreshSeconds = 0);

private:
    bool _consoleAllowed(const QHttpServerRequest& request) const;
    QHttpServerResponse _consoleLocked() const;

    Backend& m_backend;
    QByteArray m_consoleKey;
    QString m_picturesDir;
};

} // namespace devservice
