/*
 * Turns warnings from the QML side into test failures: a message handler collects them, and the
 * cleanup after each test function takes the list and fails if it holds anything. Also finds items
 * and their centres for tests that drive the window.
 */
#include "qml_fixture.h"

namespace pelarin::test {

namespace {

QtMessageHandler s_previous = nullptr;
QStringList s_seen;

void handle(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    const QByteArray category(context.category ? context.category : "default");
    const bool fromQml = category == "default" || category == "qml" || category == "js" ||
                         category.startsWith("qt.qml") || category.startsWith("qt.quick");
    if (type != QtDebugMsg && type != QtInfoMsg && fromQml) {
        s_seen << QStringLiteral("%1: %2").arg(QString::fromLatin1(category), message);
    }
    // s_previous is set by install(), which may run only once: a second call would store handle()
    // itself here and recurse without end.
    s_previous(type, context, message);
}

} // namespace

void QmlWarnings::install()
{
    s_previous = qInstallMessageHandler(&handle);
}

QStringList QmlWarnings::take()
{
    return std::exchange(s_seen, {});
}

QList<QQuickItem*> itemsUnder(QQuickItem* root)
{
    QList<QQuickItem*> found;
    const QList<QQuickItem*> children = root->childItems();
    for (QQuickItem* child : children) {
        found << child << itemsUnder(child);
    }
    return found;
}

void QmlTestCase::initTestCase()
{
    QQuickStyle::setStyle(QStringLiteral("Material"));
    installChinese(*qGuiApp);
    QmlWarnings::install();
}

void QmlTestCase::cleanup()
{
    // Taken before the check, so a failing function leaves no warnings behind for the next.
    const QStringList warnings = QmlWarnings::take();
    QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(QLatin1Char('\n'))));
}

QPoint centreOf(const QQuickItem* item)
{
    return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
}

} // namespace pelarin::test
