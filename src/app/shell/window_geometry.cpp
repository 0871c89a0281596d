/*
 * Keeps the window's rectangle in an INI file and decides at the next start whether it is still
 * usable. restore() gathers the available area of each screen, the primary one first, and fit()
 * relies on that order when it falls back to the first entry. fit() itself works on plain
 * rectangles and reads neither the file nor the screens.
 */
#include "shell/window_geometry.h"

#include <QGuiApplication>
#include <QScreen>
#include <QSettings>
#include <QWindow>

namespace pelarin {

namespace {
const QString geometryKey = QStringLiteral("window/geometry");
}

WindowGeometry::WindowGeometry(QString filePath)
    : m_path(std::move(filePath))
{
}

QRect WindowGeometry::fit(const QRect& saved, const QList<QRect>& screens)
{
    // A missing value arrives as a null rectangle, is not valid and ends in the default below.
    if (saved.isValid() && saved.width() >= minimumSize.width() && saved.height() >= minimumSize.height()) {
        for (const QRect& screen : screens) {
            // Enough of the title area on a screen to grab it.
            if (screen.intersected(saved).height() >= 100 &&
                screen.contains(saved.topLeft() + QPoint(50, 10))) {
                return saved;
            }
        }
    }
    const QRect screen = screens.isEmpty() ? QRect(QPoint(0, 0), defaultSize) : screens.first();
    // On an available area of 1366 by 700 this gives 400 by 660. The inner std::max keeps each
    // upper bound from falling below the lower one, which std::clamp does not allow.
    const QSize size(
        std::clamp(defaultSize.width(), minimumSize.width(), std::max(minimumSize.width(), screen.width())),
        std::clamp(defaultSize.height(), minimumSize.height(),
                   std::max(minimumSize.height(), screen.height() - 40)));
    QRect rect(QPoint(0, 0), size);
    rect.moveCenter(screen.center());
    return rect;
}

QRect WindowGeometry::restore() const
{
    QList<QRect> screens;
    if (QScreen* primary = QGuiApplication::primaryScreen()) {
        screens.append(primary->availableGeometry());
    }
    for (QScreen* screen : QGuiApplication::screens()) {
        if (screen != QGuiApplication::primaryScreen()) {
            screens.append(screen->availableGeometry());
        }
    }
    const QSettings settings(m_path, QSettings::IniFormat);
    return fit(settings.value(geometryKey).toRect(), screens);
}

void WindowGeometry::save(const QWindow& window) const
{
    if (window.visibility() == QWindow::Hidden) {
        return;
    }
    QSettings settings(m_path, QSettings::IniFormat);
    settings.setValue(geometryKey, window.geometry());
}

} // namespace pelarin
