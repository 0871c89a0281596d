#pragma once

class QGuiApplication;

namespace pelarin {

// Chinese only: the default locale zh_CN, a Simplified Chinese font, and
// Qt's own Chinese texts for its controls.
void installChinese(QGuiApplication& app);

} // namespace pelarin
