#pragma once

#include <QColor>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

#include <vector>

namespace pelarin {

// A QR code of the text filling the item: black modules on white, without
// the quiet margin around them.
class QrCode : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    // Modules per side; 0 when the text cannot be encoded.
    Q_PROPERTY(int modules READ modules NOTIFY textChanged)
    // Dark modules on a light ground by default; a page may turn them round.
    Q_PROPERTY(QColor foreground MEMBER m_foreground NOTIFY colorsChanged)
    Q_PROPERTY(QColor background MEMBER m_background NOTIFY colorsChanged)

public:
    explicit QrCode(QQuickItem* parent = nullptr);

    QString text() const { return m_text; }
    void setText(const QString& text);
    int modules() const { return m_size; }
    // Whether the module at (x, y) is dark.
    bool module(int x, int y) const { return m_dark[std::size_t(y) * m_size + x]; }

    void paint(QPainter* painter) override;

Q_SIGNALS:
    void textChanged();
    void colorsChanged();

private:
    QString m_text;
    int m_size = 0;
    std::vector<bool> m_dark;
    QColor m_foreground = Qt::black;
    QColor m_background = Qt::white;
};

} // namespace pelarin
