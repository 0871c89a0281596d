#pragma once

// What the files of the desktop back end share.
#include "proxy/http_proxy.h"

#include <QLoggingCategory>
#include <QString>

Q_DECLARE_LOGGING_CATEGORY(lcProxy)

namespace pelarin::proxy_ports {
// The local ports as command-line words.
inline const QString socks = QString::number(HttpProxy::socksPort);
inline const QString http = QString::number(HttpProxy::httpPort);
} // namespace pelarin::proxy_ports
