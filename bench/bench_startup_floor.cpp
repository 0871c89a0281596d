// The floor of the start-up benchmark: an empty Qt Quick Controls window in
// the client's style, reporting its frames the way the client does.
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>

#include <cstdio>

int main(int argc, char* argv[])
{
    QGuiApplication app(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Material"));
    QQmlApplicationEngine engine;
    engine.loadData(R"(
        import QtQuick
        import QtQuick.Controls
        import QtQuick.Controls.Material
        ApplicationWindow {
            width: 400
            height: 720
            visible: true
            Material.theme: Material.Dark
            color: "#262022"
        })");
    auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().value(0));
    if (!window) {
        return 1;
    }
    int frames = 0;
    QObject::connect(window, &QQuickWindow::frameSwapped, window, [&frames] {
        std::fprintf(stderr, "pelarin-trace frame %d -\n", ++frames);
        std::fflush(stderr);
    });
    return QGuiApplication::exec();
}
