// The floor of the start-up benchmark: an empty Qt Quick Controls window in
// the client's style, reporting its frames the way the client does.
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>

#include <chrono>
#include <cstdio>

namespace {
// The client's step lines, for the same steps.
void step(const char* what)
{
    // Taken before the status file is read, so that the reading does not delay the reported time.
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    long kb = 0;
    if (std::FILE* status = std::fopen("/proc/self/status", "r")) {
        char line[256];
        // Stops at the first line that yields a number: "VmHWM:   51200 kB" leaves kb at 51200,
        // the peak resident size. With no match or no file it stays 0.
        while (std::fgets(line, sizeof line, status) && std::sscanf(line, "VmHWM: %ld", &kb) != 1) {
        }
        std::fclose(status);
    }
    std::fprintf(stderr, "pelarin-trace step %lld %ld %s\n",
                 static_cast<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()),
                 kb, what);
    std::fflush(stderr);
}
} // namespace

int main(int argc, char* argv[])
{
    step("main");
    QGuiApplication app(argc, argv);
    step("application");
    // Must come before the QML below loads Controls, which fixes the style.
    QQuickStyle::setStyle(QStringLiteral("Material"));
    QQmlApplicationEngine engine;
    step("engine");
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
    // A failed load leaves no root object; value(0) is then null and the program ends with 1.
    auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().value(0));
    if (!window) {
        return 1;
    }
    step("main window");
    int frames = 0;
    // With window as context the lambda runs on the GUI thread, even if a render thread emits the
    // signal, so frames needs no lock.
    QObject::connect(window, &QQuickWindow::frameSwapped, window, [&frames] {
        if (frames == 0) {
            step("first frame");
        }
        std::fprintf(stderr, "pelarin-trace frame %d -\n", ++frames);
        std::fflush(stderr);
    });
    return QGuiApplication::exec();
}
