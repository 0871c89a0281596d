#pragma once

#include <QByteArrayView>
#include <QString>
#include <QtGlobal>

#include <variant>

namespace pelarin {

// What the local client has carried: totals since it started, rates of the last second.
struct Traffic {
    quint64 up = 0;
    quint64 down = 0;
    quint64 upRate = 0;
    quint64 downRate = 0;
    bool operator==(const Traffic&) const = default;
};

// "traffic up=.. down=.. up_rate=.. down_rate=.. conns=.."
struct TrafficLine {
    Traffic traffic;
    quint64 connections = 0;
};

// "no-answer count=..": tunnels in a row the node left without a first byte.
struct NoAnswerLine {
    int count = 0;
};

using StatusLine = std::variant<std::monostate, TrafficLine, NoAnswerLine>;

// One line the local client prints with --status. Keys it does not know are
// skipped, so that a newer program can say more; a line that is not one of
// these, or lacks a value they need, is nothing.
StatusLine parseStatusLine(QByteArrayView line);

// "512 B", "12.3 KB", "1.2 MB" (units of 1024).
QString bytesText(quint64 bytes);
// "↑ 12.3 KB/s ↓ 1.2 MB/s"
QString rateText(const Traffic& traffic);
// "本次 35.6 MB": both directions of the session.
QString sessionText(const Traffic& traffic);

} // namespace pelarin
