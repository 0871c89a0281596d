#pragma once

#include <QRect>
#include <QSize>
#include <QString>

class QWindow;

namespace pelarin {

// The window's place and size between runs, kept next to the preferences.
class WindowGeometry {
public:
    static constexpr QSize defaultSize{400, 720};
    static constexpr QSize minimumSize{360, 600};

    explicit WindowGeometry(QString filePath);

    // The saved geometry when it still fits a screen, else the default size
    // centred on the primary screen (made smaller on small screens).
    QRect restore() const;
    void save(const QWindow& window) const;

    // The geometry to use for a saved one and the screens' available areas.
    static QRect fit(const QRect& saved, const QList<QRect>& screens);

private:
    QString m_path;
};

} // namespace pelarin
