#pragma once

#include <QByteArray>
#include <QString>

namespace pelarin {

// Replaces the file at path with data in one step: a new file next to it,
// then a rename over the old name. A symbolic link planted at the path is
// replaced, never followed (unlike QSaveFile, which writes to its target).
bool replaceFile(const QString& path, const QByteArray& data);

} // namespace pelarin
