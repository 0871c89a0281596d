#include "info/share_button.h"

namespace pelarin {

ShareButtonState::ShareButtonState(PageState& root, QObject* parent)
    : SubPageState(root, parent)
{
}

void ShareButtonState::open()
{
    openNamed(QStringLiteral("/share"));
}

void ShareButtonState::tick()
{
    _setOpacity(dimmed);
}

void ShareButtonState::fadeEnded()
{
    if (m_opacity == dimmed) {
        _setOpacity(1.0);
        return;
    }
    // Back at full: the first return of a tick dims once more, the second rests.
    const bool wasSet = m_toggle;
    m_toggle = !m_toggle;
    if (!wasSet) {
        _setOpacity(dimmed);
    }
}

void ShareButtonState::_setOpacity(double opacity)
{
    if (m_opacity != opacity) {
        m_opacity = opacity;
        Q_EMIT hintOpacityChanged();
    }
}

} // namespace pelarin
