#pragma once

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <unistd.h>

namespace pelarin::test {

// Whether this local client serves the HTTP port itself: its usage names --http-listen.
inline bool servesHttp(const QString& program)
{
    QProcess help;
    help.setProcessChannelMode(QProcess::MergedChannels);
    help.start(program, {QStringLiteral("--help")});
    return help.waitForFinished(5000) && help.readAll().contains("--http-listen");
}

// The names of the processes this process started and that still run.
inline QStringList childNames()
{
    QStringList names;
    const QString self = QString::number(::getpid());
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly)) {
            continue;
        }
        // "pid (name) state ppid ...": the name may hold blanks and parentheses.
        const QByteArray line = stat.readAll();
        const qsizetype open = line.indexOf('(');
        const qsizetype close = line.lastIndexOf(')');
        const QList<QByteArray> rest = line.mid(close + 2).split(' ');
        if (open > 0 && close > open && rest.size() > 1 && rest[0] != "Z" && rest[1] == self.toLatin1()) {
            names << QString::fromLocal8Bit(line.mid(open + 1, close - open - 1));
        }
    }
    return names;
}

} // namespace pelarin::test
