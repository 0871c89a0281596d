/*
 * Turns the service's help entries into numbered question and answer rows, tracks which panel is
 * open, and copies the log files to a chosen folder. load() hands a coroutine to the loader, whose
 * changed signal is passed on as itemsChanged; items() then reads the list back from the loader's
 * value, so the page holds no second copy. Log export is separate from that load and reports its
 * outcome in a snackbar.
 */
#include "info/help_page.h"

#include "rpc/system.h"
#include "shell/pelarin_app.h"
#include "util/log_file.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcHelp, "pelarin.help")

namespace pelarin {

namespace {
QCoro::Task<QVariantList> loadHelps(SystemProxy system)
{
    const QList<HelpInfo> helps = co_await system.helps();
    co_return HelpPageState::helpItems(helps);
}
} // namespace

HelpPageState::HelpPageState(PelarinApp& app, QObject* parent)
    : PageState(app, pageNumber, parent)
    , logDir(LogFile::installed() ? LogFile::installed()->dir() : LogFile::defaultDir())
    , m_loader(app)
{
    m_loader.setRetry([this] { load(); });
    connect(&m_loader, &LoaderState::changed, this, &HelpPageState::itemsChanged);
}

QVariantList HelpPageState::helpItems(const QList<HelpInfo>& helps)
{
    QVariantList items;
    items.reserve(helps.size());
    for (qsizetype i = 0; i < helps.size(); ++i) {
        items << QVariantMap{
            {QStringLiteral("header"), QString::number(i + 1) + QStringLiteral("、") + helps[i].q},
            {QStringLiteral("answer"), helps[i].a},
        };
    }
    return items;
}

void HelpPageState::load()
{
    // The module is taken by value: the load does not refer back to the page.
    m_loader.setOperation(loadHelps(SystemProxy::of(context())));
}

void HelpPageState::toggle(int index)
{
    // With panel 0 open, toggle(0) gives -1 and toggle(2) gives 2. The test below matters for
    // toggle(-1) with all panels closed: nothing changes, so no signal goes out.
    const int next = index == m_openIndex ? -1 : index;
    if (next != m_openIndex) {
        m_openIndex = next;
        Q_EMIT openIndexChanged();
    }
}

void HelpPageState::exportLogs(const QUrl& folder)
{
    // toLocalFile() is empty for a URL without the file scheme, so such a URL is passed on as its
    // text.
    const QString target = folder.isLocalFile() ? folder.toLocalFile() : folder.toString();
    try {
        LogFile* installed = LogFile::installed();
        // logDir is a public field. Once it names another folder than the installed log file's, a
        // temporary LogFile on that folder does the export.
        const QStringList copied = installed && installed->dir() == logDir ? installed->exportTo(target)
                                                                           : LogFile(logDir).exportTo(target);
        qCInfo(lcHelp) << "log files exported:" << copied;
        app().messenger().showSnackbar(logsExportedText);
    } catch (const LogExportError& e) {
        qCWarning(lcHelp) << "log export failed:" << e.what();
        app().messenger().showSnackbar(logsNotExportedText);
    }
}

} // namespace pelarin
