#pragma once

#include <QFile>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <mutex>
#include <stdexcept>

namespace pelarin {

// Exporting the log files failed; the text names the file and the reason.
class LogExportError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The client's own log lines (categories "pelarin.*") in a few files of
// bounded size, so that support can ask for them: pelarin.log, then
// pelarin.log.1 and .2 as it fills up.
class LogFile {
public:
    static constexpr qint64 defaultMaxSize = qint64(1024) * 1024;
    static constexpr int defaultFiles = 3;
    static inline const QString baseName = QStringLiteral("pelarin.log");

    explicit LogFile(QString dir, qint64 maxSize = defaultMaxSize, int files = defaultFiles);
    ~LogFile();
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    // $XDG_STATE_HOME/Pelarin, by default ~/.local/state/Pelarin.
    static QString defaultDir();
    // The one installed as the message handler, if any.
    static LogFile* installed();

    QString dir() const { return m_dir; }
    // The files that exist, newest first.
    QStringList files() const;
    // One line, with a time stamp; links with node passwords are cut out.
    void write(QtMsgType type, const char* category, const QString& message);
    // From now on our categories' lines go here too; every message still
    // reaches the handler before (the terminal). Undone by the destructor.
    void install();

    // Copies the files to `folder`, replacing files of the same names there.
    // The names copied; throws LogExportError.
    QStringList exportTo(const QString& folder);

private:
    void _rotate();
    QString _path(int index) const;

    QString m_dir;
    qint64 m_maxSize;
    int m_files;
    QFile m_file;
    // Qt may log from threads of its own.
    std::mutex m_mutex;
    QtMessageHandler m_previous = nullptr;
    bool m_installed = false;
};

} // namespace pelarin
