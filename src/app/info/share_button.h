#pragma once

#include "shell/page_state.h"

#include <QtQml/qqmlregistration.h>

namespace pelarin {

// The share button of the home page's app bar: opens the share page through
// the hosting page, and drives the blinking of its hint. Each tick of the
// view's timer makes the hint fade to half and back twice.
class ShareButtonState : public pelarin::SubPageState {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by its page")
    // Where the hint's opacity is heading; the view animates towards it.
    Q_PROPERTY(double hintOpacity READ hintOpacity NOTIFY hintOpacityChanged)

public:
    static constexpr double dimmed = 0.5;

    explicit ShareButtonState(PageState& root, QObject* parent = nullptr);

    double hintOpacity() const { return m_opacity; }

    Q_INVOKABLE void open();
    // The period timer fired.
    Q_INVOKABLE void tick();
    // The view finished animating towards hintOpacity.
    Q_INVOKABLE void fadeEnded();

Q_SIGNALS:
    void hintOpacityChanged();

private:
    void _setOpacity(double opacity);

    double m_opacity = 1.0;
    bool m_toggle = false;
};

} // namespace pelarin
