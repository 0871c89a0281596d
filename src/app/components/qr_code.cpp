/*
 * Encodes text into a square grid of dark and light modules and paints it scaled to the item.
 * setText() does the encoding once and stores the grid row by row, so paint() just reads it. A
 * text too long to encode leaves size 0, and then the background alone is drawn.
 */
#include "components/qr_code.h"

#include <QLoggingCategory>
#include <QPainter>
#include <qrcodegen.hpp>

#include <cmath>

Q_LOGGING_CATEGORY(lcQr, "pelarin.qrcode")

namespace pelarin {

QrCode::QrCode(QQuickItem* parent)
    : QQuickPaintedItem(parent)
{
    // Encodes the empty text, so the item has a grid before a text is set.
    setText(QString());
    connect(this, &QrCode::colorsChanged, this, [this] { update(); });
}

void QrCode::setText(const QString& text)
{
    // An equal text is skipped only if a grid exists; otherwise the constructor's call would
    // return here without encoding.
    if (text == m_text && m_size > 0) {
        return;
    }
    m_text = text;
    try {
        const auto code =
            qrcodegen::QrCode::encodeText(text.toUtf8().constData(), qrcodegen::QrCode::Ecc::LOW);
        m_size = code.getSize();
        m_dark.assign(std::size_t(m_size) * m_size, false);
        for (int y = 0; y < m_size; ++y) {
            for (int x = 0; x < m_size; ++x) {
                m_dark[std::size_t(y) * m_size + x] = code.getModule(x, y);
            }
        }
    } catch (const qrcodegen::data_too_long& e) {
        qCWarning(lcQr) << e.what();
        m_size = 0;
        m_dark.clear();
    }
    Q_EMIT textChanged();
    update();
}

void QrCode::paint(QPainter* painter)
{
    const QRectF area(0, 0, width(), height());
    painter->fillRect(area, m_background);
    if (m_size == 0) {
        return;
    }
    // Module edges on whole pixels, so neighbours meet without seams.
    const double side = std::min(width(), height()) / m_size;
    // Example: 100 pixels for 21 modules give a side of 4.76, so the edges fall on 0, 5, 10, 14
    // and the widths vary between 5 and 4.
    const auto edge = [side](int i) {
        return std::round(i * side);
    };
    painter->setRenderHint(QPainter::Antialiasing, false);
    for (int y = 0; y < m_size; ++y) {
        for (int x = 0; x < m_size; ++x) {
            if (module(x, y)) {
                painter->fillRect(QRectF(edge(x), edge(y), edge(x + 1) - edge(x), edge(y + 1) - edge(y)),
                                  m_foreground);
            }
        }
    }
}

} // namespace pelarin
