/*
 * Writes the data to a temporary file beside the target and renames it into place, so a failure
 * before the rename leaves the old file as it was.
 */
#include "platform/files.h"

#include <QFile>
#include <QTemporaryFile>

#if defined(Q_OS_WIN)
#include <windows.h>
#else
#include <cstdio>
#endif

namespace pelarin {

bool replaceFile(const QString& path, const QByteArray& data)
{
    // Created exclusively with a random name: nothing planted can be reused.
    QTemporaryFile temporary(path + QStringLiteral(".XXXXXX"));
    temporary.setAutoRemove(true);
    // A short write counts as failure, and flush() brings out errors still held back by buffering.
    // On return the destructor deletes the temporary file.
    if (!temporary.open() || temporary.write(data) != data.size() || !temporary.flush()) {
        return false;
    }
    // Windows can refuse to rename a file that is still open.
    temporary.close();
#if defined(Q_OS_WIN)
    const bool renamed = MoveFileExW(reinterpret_cast<const wchar_t*>(temporary.fileName().utf16()),
                                     reinterpret_cast<const wchar_t*>(path.utf16()),
                                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
#else
    const bool renamed = std::rename(QFile::encodeName(temporary.fileName()).constData(),
                                     QFile::encodeName(path).constData()) == 0;
#endif
    if (renamed) {
        temporary.setAutoRemove(false);
    }
    return renamed;
}

} // namespace pelarin
