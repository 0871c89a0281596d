#include "platform/autostart.h"

#include "platform/files.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QStandardPaths>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <algorithm>

#if defined(_WIN32)
#include "platform/run_key_win.h"
#endif

Q_LOGGING_CATEGORY(lcAutostart, "pelarin.autostart")

namespace pelarin {

namespace {
// Creates the folder with its parents first, since a new user account may not have it yet;
// mkpath() also succeeds when the folder exists.
void writeEntry(const QString& directory, const QString& path, const QByteArray& data)
{
    if (!QDir().mkpath(directory) || !replaceFile(path, data)) {
        throw AutostartError("cannot write " + QFile::encodeName(path).toStdString());
    }
}

void removeEntry(const QString& path)
{
    // An entry that is already gone counts as removed, so disabling twice is no error.
    if (QFile::exists(path) && !QFile::remove(path)) {
        throw AutostartError("cannot remove " + QFile::encodeName(path).toStdString());
    }
}

// The key's value in the [Desktop Entry] group; nothing when it is not there.
std::optional<QString> desktopEntryValue(const QByteArray& text, const QString& wanted)
{
    bool inGroup = false;
    for (const QByteArray& raw : text.split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            inGroup = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (inGroup && equals > 0 && line.left(equals).trimmed() == wanted) {
            return line.mid(equals + 1).trimmed();
        }
    }
    return std::nullopt;
}

// A value of the file format's string type: its own escapes.
QString escapedValue(QString text)
{
    return text.replace(QLatin1Char('\\'), QStringLiteral("\\\\"))
        .replace(QLatin1Char('\n'), QStringLiteral("\\n"))
        .replace(QLatin1Char('\t'), QStringLiteral("\\t"))
        .replace(QLatin1Char('\r'), QStringLiteral("\\r"));
}

#if defined(_WIN32)
class SystemRunKey final : public RunKey {
public:
    std::optional<QString> value(const QString& name) const override
    {
        const auto text = readRunValue(name.toStdWString());
        return text ? std::optional<QString>(QString::fromStdWString(*text)) : std::nullopt;
    }
    bool setValue(const QString& name, const QString& command) override
    {
        return writeRunValue(name.toStdWString(), command.toStdWString());
    }
    bool removeValue(const QString& name) override { return removeRunValue(name.toStdWString()); }
    bool disabledByUser(const QString& name) const override
    {
        return runValueDisabledByUser(name.toStdWString());
    }
    void clearUserChoice(const QString& name) override { clearRunValueChoice(name.toStdWString()); }
};
#endif
} // namespace

XdgAutostart::XdgAutostart(QString directory, QString program)
    : m_directory(std::move(directory))
    , m_program(std::move(program))
{
}

QString XdgAutostart::defaultDirectory()
{
    // GenericConfigLocation is $XDG_CONFIG_HOME, or ~/.config without it.
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/autostart");
}

QString XdgAutostart::execArgument(const QString& argument)
{
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    // Empty text needs quotes as well, or the argument would vanish from the command line.
    const bool quote = argument.isEmpty() || std::any_of(argument.cbegin(), argument.cend(),
                                                         [](QChar c) { return reserved.contains(c); });
    QString text;
    if (quote) {
        text += QLatin1Char('"');
        for (const QChar c : argument) {
            // These four keep a special meaning inside double quotes and need a backslash; the
            // other reserved characters are harmless once quoted. So /opt/my app only gains
            // quotes, while /opt/a$b becomes "/opt/a\$b".
            if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') ||
                c == QLatin1Char('\\')) {
                text += QLatin1Char('\\');
            }
            text += c;
        }
        text += QLatin1Char('"');
    } else {
        text = argument;
    }
    // A lone per cent sign would start a field code.
    return text.replace(QLatin1Char('%'), QStringLiteral("%%"));
}

QByteArray XdgAutostart::entry(const QString& program)
{
    // The value is a string of the file format too: its own escapes come last.
    const QString exec = escapedValue(execArgument(program) + QLatin1Char(' ') + minimizedOption);
    const QString text = QStringLiteral("[Desktop Entry]\n"
                                        "Type=Application\n"
                                        "Name=Pelarin\n"
                                        "Comment=Starts Pelarin in the tray at login\n"
                                        "Comment[zh_CN]=登录后在托盘中启动 Pelarin\n"
                                        "Exec=%1\n"
                                        "Icon=" PELARIN_APP_ID "\n"
                                        "Terminal=false\n"
                                        "X-GNOME-Autostart-enabled=true\n")
                             .arg(exec);
    return text.toUtf8();
}

QString XdgAutostart::entryPath() const
{
    return m_directory + QLatin1Char('/') + fileName;
}

// A missing file means off. A missing key means on, because an empty optional is unequal to either
// text; only the exact values "true" and "false" switch the entry off.
bool XdgAutostart::isEnabled() const
{
    QFile file(entryPath());
    if (!file.open(QIODevice::ReadOnly)) {
        return false;
    }
    const QByteArray text = file.readAll();
    // Both ways a desktop's own tools switch an entry off without removing it.
    return desktopEntryValue(text, QStringLiteral("Hidden")) != QLatin1String("true") &&
           desktopEntryValue(text, QStringLiteral("X-GNOME-Autostart-enabled")) != QLatin1String("false");
}

void XdgAutostart::setEnabled(bool enabled)
{
    if (enabled) {
        // Replaces the whole file, which also drops a Hidden=true that another tool had put there.
        writeEntry(m_directory, entryPath(), entry(m_program));
    } else {
        removeEntry(entryPath());
    }
}

LaunchAgentAutostart::LaunchAgentAutostart(QString directory, QString program)
    : m_directory(std::move(directory))
    , m_program(std::move(program))
{
}

QString LaunchAgentAutostart::defaultDirectory()
{
    return QDir::homePath() + QStringLiteral("/Library/LaunchAgents");
}

// A property list dictionary pairs each key with the element right after it, so the order of these
// calls is part of the format.
QByteArray LaunchAgentAutostart::plist(const QString& program)
{
    QByteArray data;
    QXmlStreamWriter xml(&data);
    xml.setAutoFormatting(true);
    xml.writeStartDocument();
    xml.writeDTD(QStringLiteral("<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                                "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">"));
    xml.writeStartElement(QStringLiteral("plist"));
    xml.writeAttribute(QStringLiteral("version"), QStringLiteral("1.0"));
    xml.writeStartElement(QStringLiteral("dict"));
    xml.writeTextElement(QStringLiteral("key"), QStringLiteral("Label"));
    xml.writeTextElement(QStringLiteral("string"), label);
    xml.writeTextElement(QStringLiteral("key"), QStringLiteral("ProgramArguments"));
    xml.writeStartElement(QStringLiteral("array"));
    // Each argument is its own element, so a path with blanks needs no quoting, and the writer
    // escapes XML characters: A&B is stored as A&amp;B.
    xml.writeTextElement(QStringLiteral("string"), program);
    xml.writeTextElement(QStringLiteral("string"), minimizedOption);
    xml.writeEndElement();
    xml.writeTextElement(QStringLiteral("key"), QStringLiteral("RunAtLoad"));
    xml.writeEmptyElement(QStringLiteral("true"));
    // A user application: launchd does not throttle it like a daemon.
    xml.writeTextElement(QStringLiteral("key"), QStringLiteral("ProcessType"));
    xml.writeTextElement(QStringLiteral("string"), QStringLiteral("Interactive"));
    xml.writeEndElement();
    xml.writeEndElement();
    xml.writeEndDocument();
    return data;
}

// Reading, writing and removing share this path; a changed label would leave an already installed
// agent behind under its old name.
QString LaunchAgentAutostart::plistPath() const
{
    return m_directory + QLatin1Char('/') + label + QStringLiteral(".plist");
}

// Walks the XML by depth to find a top-level Disabled key followed by a true element. A missing
// file means off, and a readable one without that pair means on.
bool LaunchAgentAutostart::isEnabled() const
{
    QFile file(plistPath());
    if (!file.open(QIODevice::ReadOnly)) {
        return false;
    }
    // launchd skips an agent whose top-level "Disabled" is true.
    QXmlStreamReader xml(&file);
    int depth = 0; // plist 1, its dictionary 2, that dictionary's keys and values 3
    bool disabledKey = false;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isEndElement()) {
            --depth;
        }
        // The increment runs only for start elements, so this line keeps the count as well as
        // filtering. A Disabled key inside a nested dictionary lies deeper than 3 and is ignored.
        if (!xml.isStartElement() || ++depth != 3) {
            continue;
        }
        if (xml.name() == QLatin1String("key")) {
            // Remembers the key until its value arrives: after Disabled, a true element ends the
            // search with false, while a false element or another value clears the mark.
            disabledKey = xml.readElementText() == QLatin1String("Disabled");
            --depth; // its end was read with the text
        } else if (disabledKey && xml.name() == QLatin1String("true")) {
            return false;
        } else {
            disabledKey = false;
        }
    }
    // A file launchd cannot read starts nothing.
    return !xml.hasError();
}

void LaunchAgentAutostart::setEnabled(bool enabled)
{
    if (enabled) {
        // Writes a fresh list without a Disabled key, so enabling also undoes a switch-off
        // recorded in the file.
        writeEntry(m_directory, plistPath(), plist(m_program));
    } else {
        removeEntry(plistPath());
    }
}

RunKeyAutostart::RunKeyAutostart(std::unique_ptr<RunKey> key, QString program)
    : m_key(std::move(key))
    , m_program(std::move(program))
{
}

// Quotes keep a path with blanks in one piece: C:/Program Files/P/p.exe becomes "C:\Program
// Files\P\p.exe" followed by the option. The copy is needed because replace() edits in place.
QString RunKeyAutostart::command(const QString& program)
{
    // The path Qt gives has forward slashes; the Run key is read by Windows' own parser.
    return QLatin1Char('"') + QString(program).replace(QLatin1Char('/'), QLatin1Char('\\')) +
           QStringLiteral("\" ") + minimizedOption;
}

bool RunKeyAutostart::isEnabled() const
{
    // Both conditions are needed: a user's switch-off is recorded apart from the Run value, which
    // can still be present.
    return m_key->value(valueName).has_value() && !m_key->disabledByUser(valueName);
}

void RunKeyAutostart::setEnabled(bool enabled)
{
    if (enabled) {
        // The value is written first; if that fails, the exception leaves the user's recorded
        // choice as it was.
        if (!m_key->setValue(valueName, command(m_program))) {
            throw AutostartError("cannot write the Run value");
        }
        // A switch-off in Task Manager would otherwise outlive this switch-on.
        m_key->clearUserChoice(valueName);
    } else if (!m_key->removeValue(valueName)) {
        throw AutostartError("cannot remove the Run value");
    }
}

// Returns null where there is no mechanism, so callers have to test the result. It needs a running
// QCoreApplication for the path, and an entry keeps that path until setEnabled(true) writes it
// again, even if the program has moved.
std::unique_ptr<Autostart> systemAutostart(Os os)
{
    const QString program = QCoreApplication::applicationFilePath();
    switch (os) {
    case Os::Linux:
        return std::make_unique<XdgAutostart>(XdgAutostart::defaultDirectory(), program);
    case Os::MacOS:
        return std::make_unique<LaunchAgentAutostart>(LaunchAgentAutostart::defaultDirectory(), program);
    case Os::Windows:
#if defined(_WIN32)
        return std::make_unique<RunKeyAutostart>(std::make_unique<SystemRunKey>(), program);
#else
        // Told it runs on Windows elsewhere: there is no registry to write.
        return nullptr;
#endif
    case Os::Android:
    case Os::IOS:
        break;
    }
    return nullptr;
}

RecoveryEntry::RecoveryEntry(QString program, QStringList configDirs, QString userDirectory)
    : m_program(std::move(program))
    , m_configDirs(std::move(configDirs))
    , m_userDirectory(std::move(userDirectory))
{
}

QStringList RecoveryEntry::defaultConfigDirs()
{
    const QStringList dirs =
        qEnvironmentVariable("XDG_CONFIG_DIRS").split(QLatin1Char(':'), Qt::SkipEmptyParts);
    return dirs.isEmpty() ? QStringList{QStringLiteral("/etc/xdg")} : dirs;
}

QByteArray RecoveryEntry::userEntry(const QByteArray& installed, const QString& program)
{
    QStringList lines;
    bool inGroup = false;
    for (const QByteArray& raw : installed.split('\n')) {
        const QString line = QString::fromUtf8(raw);
        if (line.startsWith(QLatin1Char('['))) {
            inGroup = line.trimmed() == QLatin1String("[Desktop Entry]");
        } else if (inGroup && line.startsWith(QLatin1String("TryExec="))) {
            continue;
        } else if (inGroup && line.startsWith(QLatin1String("Exec="))) {
            // The installed entry names the program as found on PATH: its arguments stay.
            const QString exec = line.mid(5);
            const qsizetype space = exec.indexOf(QLatin1Char(' '));
            const QString arguments = space < 0 ? QString() : exec.mid(space);
            lines << QStringLiteral("TryExec=") + escapedValue(program);
            lines << QStringLiteral("Exec=") + escapedValue(XdgAutostart::execArgument(program)) + arguments;
            continue;
        }
        lines << line;
    }
    return lines.join(QLatin1Char('\n')).toUtf8();
}

QString RecoveryEntry::installedPath() const
{
    return QFileInfo(m_program).absoluteDir().filePath(QStringLiteral("../etc/xdg/autostart/") + fileName);
}

QString RecoveryEntry::userPath() const
{
    return m_userDirectory + QLatin1Char('/') + fileName;
}

void RecoveryEntry::update()
{
    QByteArray current;
    if (QFile file(userPath()); file.open(QIODevice::ReadOnly)) {
        current = file.readAll();
    }
    if (!current.isEmpty()) {
        if (desktopEntryValue(current, QStringLiteral("Hidden")) == QLatin1String("true")) {
            return;
        }
        const std::optional<QString> tryExec = desktopEntryValue(current, QStringLiteral("TryExec"));
        if (tryExec && !tryExec->isEmpty() && !QFileInfo(*tryExec).isExecutable()) {
            qCInfo(lcAutostart).noquote()
                << "removing the recovery entry of a program that is gone:" << *tryExec;
            removeEntry(userPath());
            current.clear();
        }
    }
    QFile installed(installedPath());
    if (!installed.open(QIODevice::ReadOnly)) {
        return; // installed where desktops look, or not installed (a build tree)
    }
    const QString folder = QFileInfo(installed.fileName()).canonicalPath();
    for (const QString& dir : m_configDirs) {
        if (QFileInfo(dir + QStringLiteral("/autostart")).canonicalFilePath() == folder) {
            return;
        }
    }
    const QByteArray wanted = userEntry(installed.readAll(), m_program);
    if (wanted != current) {
        writeEntry(m_userDirectory, userPath(), wanted);
    }
}

void updateRecoveryEntry()
{
#if defined(Q_OS_LINUX)
    try {
        RecoveryEntry(QCoreApplication::applicationFilePath(), RecoveryEntry::defaultConfigDirs(),
                      XdgAutostart::defaultDirectory())
            .update();
    } catch (const AutostartError& e) {
        qCWarning(lcAutostart) << "the recovery entry stays where it was:" << e.what();
    }
#endif
}

} // namespace pelarin
