/*
 * A single-shot timer ends whatever showSnackbar() starts: a new message overwrites the text and
 * restarts the full period, while hide(), called directly or by timeout, leaves the text in place.
 */
#include "components/messenger.h"

namespace pelarin {

Messenger::Messenger(std::chrono::milliseconds duration, QObject* parent)
    : QObject(parent)
    , m_duration(duration)
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &Messenger::hide);
}

void Messenger::showSnackbar(const QString& text)
{
    m_text = text;
    m_showing = true;
    ++m_serial;
    m_timer.start(m_duration);
    Q_EMIT changed();
    Q_EMIT shown(text);
}

void Messenger::hide()
{
    m_timer.stop();
    // Hiding twice emits changed() once.
    if (!m_showing) {
        return;
    }
    m_showing = false;
    Q_EMIT changed();
}

} // namespace pelarin
