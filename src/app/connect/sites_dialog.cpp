/*
 * Supplies a fixed list of four sites and opens the one at a given index; the view and open() both
 * read sites(), so an index means the same entry in both.
 */
#include "connect/sites_dialog.h"

#include "shell/pelarin_app.h"

#include <QUrl>

namespace pelarin {

SitesDialogState::SitesDialogState(PelarinApp& app, QObject* parent)
    : DialogState(parent)
    , m_app(&app)
{
}

QVariantList SitesDialogState::sites()
{
    const auto site = [](const char* label, const char* picture, const char* url) {
        // QLatin1String reads one byte per character, so these texts must stay within Latin-1.
        return QVariantMap{
            {QStringLiteral("label"), QLatin1String(label)},
            {QStringLiteral("picture"), QStringLiteral("qrc:/assets/images/") + QLatin1String(picture)},
            {QStringLiteral("url"), QLatin1String(url)}};
    };
    return {site("Twitter", "twitter.png", "https://twitter.com"),
            site("YouTube", "youtube.png", "https://www.youtube.com"),
            site("Facebook", "facebook.png", "https://www.facebook.com"),
            site("Google", "google.png", "https://www.google.com")};
}

void SitesDialogState::open(int index)
{
    const QVariantList all = sites();
    // Index 0 opens the first site; -1 or 4 does nothing.
    if (index >= 0 && index < all.size()) {
        m_app->openUrl(QUrl(all.at(index).toMap().value(QStringLiteral("url")).toString()));
    }
}

} // namespace pelarin
