/*
 * Copies the program's own log lines from Qt's message stream into a small set of rotating files.
 * install() puts handleMessage in front of the current handler; it hands matching lines to the
 * installed LogFile and then passes the message on. write() strips links, opens the file when
 * needed and rotates before a line would exceed the limit. Writing and exporting share one mutex,
 * so files are not renamed while they are being copied.
 */
#include "util/log_file.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <atomic>

namespace pelarin {

namespace {
// Atomic because messages may arrive on other threads; the pointer does not own the object.
std::atomic<LogFile*> g_installed{nullptr};
// The handler before ours (Qt's own: the terminal), which still gets every message.
QtMessageHandler g_previous = nullptr;

const char* levelOf(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return "debug";
    case QtInfoMsg:
        return "info";
    case QtWarningMsg:
        return "warning";
    case QtCriticalMsg:
        return "critical";
    case QtFatalMsg:
        return "fatal";
    }
    return "?";
}

// A node link carries the node's password; whatever logs one by mistake, it never reaches the file.
QString withoutLinks(QString text)
{
    static const QRegularExpression link(QStringLiteral("(ssr|ss)://\\S+"));
    return text.replace(link, QStringLiteral("<link>"));
}

bool ours(const char* category)
{
    // The eight characters include the dot, so "pelarin.installer" matches and "pelarinx" does
    // not.
    return category && qstrncmp(category, "pelarin.", 8) == 0;
}

void handleMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (LogFile* file = g_installed.load(); file && ours(context.category)) {
        file->write(type, context.category, message);
    }
    if (g_previous) {
        g_previous(type, context, message);
    }
}
} // namespace

// At least one file is kept, so the index m_files - 1 in _rotate() cannot go below 0.
LogFile::LogFile(QString dir, qint64 maxSize, int files)
    : m_dir(std::move(dir))
    , m_maxSize(maxSize)
    , m_files(qMax(1, files))
{
}

LogFile::~LogFile()
{
    if (m_installed) {
        qInstallMessageHandler(m_previous);
        g_previous = nullptr;
        g_installed = nullptr;
    }
}

QString LogFile::defaultDir()
{
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    // A relative path is ignored, as the XDG base directory rules ask.
    if (state.isEmpty() || QDir::isRelativePath(state)) {
        state = QDir::homePath() + QStringLiteral("/.local/state");
    }
    return state + QStringLiteral("/Pelarin");
}

LogFile* LogFile::installed()
{
    return g_installed.load();
}

QString LogFile::_path(int index) const
{
    const QString name = index == 0 ? baseName : baseName + QLatin1Char('.') + QString::number(index);
    return m_dir + QLatin1Char('/') + name;
}

// Takes no lock, because exportTo() calls it while holding m_mutex, which is not recursive.
QStringList LogFile::files() const
{
    QStringList found;
    for (int i = 0; i < m_files; ++i) {
        if (QFileInfo::exists(_path(i))) {
            found << _path(i);
        }
    }
    return found;
}

void LogFile::install()
{
    // Installing twice would make handleMessage its own predecessor, and each message would then
    // recurse without end.
    if (m_installed) {
        return;
    }
    m_installed = true;
    g_installed = this;
    m_previous = qInstallMessageHandler(handleMessage);
    g_previous = m_previous;
}

void LogFile::_rotate()
{
    m_file.close();
    // The oldest file goes first and the rest move from high to low, because QFile::rename does
    // not overwrite. With three files, .2 is deleted, .1 becomes .2 and pelarin.log becomes .1;
    // with one file the loop does not run.
    QFile::remove(_path(m_files - 1));
    for (int i = m_files - 2; i >= 0; --i) {
        QFile::rename(_path(i), _path(i + 1));
    }
}

void LogFile::write(QtMsgType type, const char* category, const QString& message)
{
    // Converted to UTF-8 first, so that line.size() counts bytes like the file size it is added to
    // below.
    const QByteArray line =
        QStringLiteral("%1 %2 %3: %4\n")
            .arg(QDateTime::currentDateTime().toString(Qt::ISODateWithMs), QLatin1String(levelOf(type)),
                 QLatin1String(category ? category : "default"), withoutLinks(message))
            .toUtf8();
    const std::lock_guard lock(m_mutex);
    // Also true after a failed open, so each later line tries again.
    if (!m_file.isOpen()) {
        QDir().mkpath(m_dir);
        m_file.setFileName(_path(0));
        if (!m_file.open(QIODevice::WriteOnly | QIODevice::Append)) {
            return; // nowhere to log to; the terminal still gets the line
        }
        m_file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
    // With a limit of 100 and 90 bytes in the file, a line of 10 still fits and one of 11 rotates.
    // An empty file takes a line of any length, since rotating would not make room.
    if (m_file.size() > 0 && m_file.size() + line.size() > m_maxSize) {
        _rotate();
        m_file.setFileName(_path(0));
        if (!m_file.open(QIODevice::WriteOnly | QIODevice::Append)) {
            return;
        }
        m_file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
    // Unbuffered: the lines before a crash are the ones support wants.
    m_file.write(line);
    m_file.flush();
}

QStringList LogFile::exportTo(const QString& folder)
{
    // Nothing below may log in a "pelarin." category: write() would wait for this same mutex.
    const std::lock_guard lock(m_mutex);
    if (!QFileInfo(folder).isDir()) {
        throw LogExportError(QStringLiteral("%1: not a folder").arg(folder).toStdString());
    }
    QStringList copied;
    for (const QString& source : files()) {
        const QString name = QFileInfo(source).fileName();
        const QString target = QDir(folder).filePath(name);
        QFile::remove(target);
        QFile file(source);
        if (!file.copy(target)) {
            // Files copied before the failure stay in the folder.
            throw LogExportError(QStringLiteral("%1: %2").arg(target, file.errorString()).toStdString());
        }
        copied << name;
    }
    if (copied.isEmpty()) {
        throw LogExportError(QStringLiteral("no log file in %1").arg(m_dir).toStdString());
    }
    return copied;
}

} // namespace pelarin
