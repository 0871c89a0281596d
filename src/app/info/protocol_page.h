#pragma once

#include "components/loader.h"

#include <QObject>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace pelarin {

class PelarinApp;

// A legal text packaged with the client (terms of service, privacy policy):
// a list of sections. Not a numbered page: no statistics.
class ProtocolPageState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the route table")
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(pelarin::LoaderState* loader READ loader CONSTANT)
    // {title, content} per section, once loaded.
    Q_PROPERTY(QVariantList items READ items NOTIFY itemsChanged)

public:
    ProtocolPageState(PelarinApp& app, QString title, QString path, QObject* parent = nullptr);

    QString title() const { return m_title; }
    QString path() const { return m_path; }
    LoaderState* loader() { return &m_loader; }
    QVariantList items() const { return m_loader.value().toList(); }

    // The sections of a protocol file: a JSON array of objects with text
    // "title" and "content". Throws ResponseFormatError for anything else.
    static QVariantList parse(const QByteArray& json);
    static QVariantList read(const QString& path);

Q_SIGNALS:
    void itemsChanged();

private:
    QString m_title;
    QString m_path;
    LoaderState m_loader;
};

} // namespace pelarin
