/*
 * Reads a packaged JSON file of titled sections and offers it as a list of maps. The constructor
 * starts the load itself, so there is no start call to make: read() fetches the bytes, parse()
 * checks them, and the result reaches items() through the loader.
 */
#include "info/protocol_page.h"

#include "rpc/errors.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace pelarin {

namespace {
// The path is taken by value, so the coroutine owns its copy. With no co_await inside, the file is
// read in one go.
QCoro::Task<QVariantList> readSections(QString path)
{
    co_return ProtocolPageState::read(path);
}
} // namespace

ProtocolPageState::ProtocolPageState(PelarinApp& app, QString title, QString path, QObject* parent)
    : QObject(parent)
    , m_title(std::move(title))
    , m_path(std::move(path))
    , m_loader(app)
{
    // Connected before the operation is set, so that a change signalled during that call is not
    // missed.
    connect(&m_loader, &LoaderState::changed, this, &ProtocolPageState::itemsChanged);
    // Packaged data: a broken file stays broken, so there is nothing to retry.
    m_loader.setOperation(readSections(m_path));
}

QVariantList ProtocolPageState::read(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw ResponseFormatError("cannot read the protocol file " + path.toStdString());
    }
    return parse(file.readAll());
}

QVariantList ProtocolPageState::parse(const QByteArray& json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    // An empty file is a parse error and "{}" fails the array test, while "[]" passes and gives an
    // empty list.
    if (error.error != QJsonParseError::NoError || !document.isArray()) {
        throw ResponseFormatError("a protocol file is a JSON array");
    }
    QVariantList sections;
    const QJsonArray array = document.array();
    for (const QJsonValue value : array) {
        // toObject() turns a non-object such as 5 into an empty object, whose missing keys fail
        // the string test below. One bad section rejects the whole file.
        const QJsonValue title = value.toObject().value(QLatin1String("title"));
        const QJsonValue content = value.toObject().value(QLatin1String("content"));
        if (!title.isString() || !content.isString()) {
            throw ResponseFormatError("a protocol section has a text title and content");
        }
        sections << QVariantMap{{QStringLiteral("title"), title.toString()},
                                {QStringLiteral("content"), content.toString()}};
    }
    return sections;
}

} // namespace pelarin
