#include "proxy/local_status.h"

#include <QByteArray>
#include <QList>

#include <array>
#include <limits>
#include <optional>

namespace pelarin {

namespace {
std::optional<quint64> number(QByteArrayView text)
{
    // Digits only: toULongLong would take a sign or surrounding blanks.
    if (text.isEmpty() || text.size() > 20) {
        return std::nullopt;
    }
    for (char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
    }
    bool ok = false;
    const quint64 value = QByteArray(text.data(), text.size()).toULongLong(&ok);
    return ok ? std::optional(value) : std::nullopt;
}

// The values of these keys among the key=value words after the keyword;
// nothing when a word is not of that form or a known key's value is not a number.
template <std::size_t N>
std::optional<std::array<std::optional<quint64>, N>> fields(const QList<QByteArray>& words,
                                                            const std::array<QByteArrayView, N>& keys)
{
    std::array<std::optional<quint64>, N> found{};
    for (qsizetype i = 1; i < words.size(); ++i) {
        const QByteArray& word = words[i];
        const qsizetype eq = word.indexOf('=');
        if (eq <= 0) {
            return std::nullopt;
        }
        const QByteArrayView key(word.constData(), eq);
        for (std::size_t k = 0; k < N; ++k) {
            if (key == keys[k]) {
                found[k] = number(QByteArrayView(word).sliced(eq + 1));
                if (!found[k]) {
                    return std::nullopt;
                }
            }
        }
    }
    return found;
}
} // namespace

StatusLine parseStatusLine(QByteArrayView line)
{
    const QList<QByteArray> words = QByteArray(line.data(), line.size()).simplified().split(' ');
    if (words.value(0) == "traffic") {
        const auto v = fields<5>(words, {"up", "down", "up_rate", "down_rate", "conns"});
        // The open connections are a detail; the figures are what the line is for.
        if (v && (*v)[0] && (*v)[1] && (*v)[2] && (*v)[3]) {
            return TrafficLine{{*(*v)[0], *(*v)[1], *(*v)[2], *(*v)[3]}, (*v)[4].value_or(0)};
        }
    } else if (words.value(0) == "no-answer") {
        const auto v = fields<1>(words, {"count"});
        if (v && (*v)[0] && *(*v)[0] <= quint64(std::numeric_limits<int>::max())) {
            return NoAnswerLine{int(*(*v)[0])};
        }
    }
    return std::monostate{};
}

QString bytesText(quint64 bytes)
{
    if (bytes < 1024) {
        return QString::number(bytes) + QStringLiteral(" B");
    }
    static const char* const units[] = {"KB", "MB", "GB", "TB", "PB"};
    double value = double(bytes) / 1024;
    std::size_t unit = 0;
    // Rounded to a tenth, 1023.96 KB would read "1024.0 KB": that is 1.0 MB.
    while (value >= 1023.95 && unit + 1 < std::size(units)) {
        value /= 1024;
        ++unit;
    }
    return QString::number(value, 'f', 1) + QLatin1Char(' ') + QLatin1String(units[unit]);
}

QString rateText(const Traffic& traffic)
{
    return QStringLiteral("↑ ") + bytesText(traffic.upRate) + QStringLiteral("/s ↓ ") +
           bytesText(traffic.downRate) + QStringLiteral("/s");
}

QString sessionText(const Traffic& traffic)
{
    return QStringLiteral("本次 ") + bytesText(traffic.up + traffic.down);
}

} // namespace pelarin
