#pragma once

#include "components/loader.h"
#include "shell/page_state.h"

#include <QUrl>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace pelarin {

struct HelpInfo;

// The frequently asked questions: one expandable panel per question, at
// most one open at a time.
class HelpPageState : public pelarin::PageState {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the route table")
    Q_PROPERTY(pelarin::LoaderState* loader READ loader CONSTANT)
    // {header, answer} per question, once loaded.
    Q_PROPERTY(QVariantList items READ items NOTIFY itemsChanged)
    // The open panel; -1 when all are closed.
    Q_PROPERTY(int openIndex READ openIndex NOTIFY openIndexChanged)
    // Under the questions: where smart mode's address data comes from, as its licence asks.
    Q_PROPERTY(QString attribution READ attribution CONSTANT)

public:
    static constexpr int pageNumber = 13;
    static inline const QString title = QStringLiteral("常见问题");
    static inline const QString logsExportedText = QStringLiteral("日志已导出");
    static inline const QString logsNotExportedText = QStringLiteral("日志导出失败");
    static inline const QString rangesAttribution =
        QStringLiteral("智能模式地址数据：IPFire Location database, CC BY-SA 4.0");

    explicit HelpPageState(PelarinApp& app, QObject* parent = nullptr);

    LoaderState* loader() { return &m_loader; }
    QVariantList items() const { return m_loader.value().toList(); }
    int openIndex() const { return m_openIndex; }
    QString attribution() const { return rangesAttribution; }

    // Opens the panel and closes the open one, or closes it when it is open.
    Q_INVOKABLE void toggle(int index);
    // "导出日志": copies the log files into the folder the user chose.
    Q_INVOKABLE void exportLogs(const QUrl& folder);
    void load();
    // Where the log files are; by default those of the installed log file.
    QString logDir;

    // "1、question", "2、question", ... with the answers.
    static QVariantList helpItems(const QList<HelpInfo>& helps);

Q_SIGNALS:
    void itemsChanged();
    void openIndexChanged();

protected:
    void start() override { load(); }

private:
    LoaderState m_loader;
    int m_openIndex = 0;
};

} // namespace pelarin
