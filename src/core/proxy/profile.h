#pragma once

#include "util/clock.h"

#include <QString>
#include <QUrlQuery>

#include <optional>

namespace pelarin {

// A node connection ("ssr://" link with the node's time allowance), parsed.
class Profile {
public:
    // Nothing for any malformed input; never throws.
    static std::optional<Profile> parse(const QString& text, const Clock& clock = Clock::system());

    QString server;
    QString port;
    QString method;
    QString password;
    QString protocol;
    QString protocolParam;
    QString obfs;
    QString obfsParam;

    // Remaining allowance in whole seconds, counted from the parse; -1 without a limit.
    qint64 duration() const;

private:
    Profile(const Clock& clock)
        : m_stopwatch(clock)
    {
    }

    // URL-safe base64 with the padding restored, one character per byte.
    static std::optional<QString> _decode(const QString& text);
    // The decoded value of the last of repeated keys; the default when absent.
    static std::optional<QString> _getParameter(const QUrlQuery& query, const QString& key,
                                                const QString& defaultValue = QString());

    qint64 m_duration = 0;
    Stopwatch m_stopwatch;
};

} // namespace pelarin
