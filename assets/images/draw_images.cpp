// Draws the client's pictures. Run after changing a drawing and commit the
// results: pelarin_draw_images <assets/images folder>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QRandomGenerator>

#include <cmath>
#include <cstdio>

namespace {
const QColor yellow(0xFD, 0xD9, 0x04);
const QColor canvas(0x26, 0x20, 0x22);
const QColor card(0x36, 0x31, 0x33);

QImage blank(int w, int h)
{
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

QColor alpha(QColor color, double a)
{
    color.setAlphaF(a);
    return color;
}

// A dark night sky with a loose network of nodes and the glow of a yellow
// horizon: the welcome page's backdrop.
QImage welcome(int w, int h, quint32 seed, bool rings)
{
    QImage image(w, h, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 0, h);
    sky.setColorAt(0, QColor(0x1a, 0x16, 0x17));
    sky.setColorAt(0.55, canvas);
    sky.setColorAt(1, QColor(0x3a, 0x30, 0x12));
    p.fillRect(image.rect(), sky);

    QRadialGradient glow(w * 0.5, h * 1.05, w * 0.9);
    glow.setColorAt(0, alpha(yellow, 0.35));
    glow.setColorAt(1, alpha(yellow, 0));
    p.fillRect(image.rect(), glow);

    if (rings) {
        for (int i = 1; i <= 6; ++i) {
            p.setPen(QPen(alpha(yellow, 0.10 - i * 0.012), 2));
            p.drawEllipse(QPointF(w * 0.5, h * 0.42), w * 0.12 * i, w * 0.12 * i);
        }
    }

    QRandomGenerator random(seed);
    QList<QPointF> nodes;
    for (int i = 0; i < 42; ++i) {
        nodes.append(QPointF(random.bounded(double(w)), random.bounded(double(h) * 0.8)));
    }
    for (int i = 0; i < nodes.size(); ++i) {
        for (int j = i + 1; j < nodes.size(); ++j) {
            const QPointF d = nodes[i] - nodes[j];
            const double distance = std::hypot(d.x(), d.y());
            if (distance < w * 0.22) {
                p.setPen(QPen(alpha(yellow, 0.16 * (1 - distance / (w * 0.22))), 1.5));
                p.drawLine(nodes[i], nodes[j]);
            }
        }
    }
    p.setPen(Qt::NoPen);
    for (const QPointF& node : nodes) {
        const double r = 2 + random.bounded(3.0);
        p.setBrush(alpha(yellow, 0.25 + random.bounded(0.35)));
        p.drawEllipse(node, r, r);
    }

    // Hills at the bottom, overlapping, each a little lighter.
    for (int i = 0; i < 3; ++i) {
        QPainterPath hill;
        const double base = h * (0.80 + 0.06 * i);
        hill.moveTo(0, h);
        hill.lineTo(0, base);
        hill.cubicTo(w * 0.3, base - h * 0.08, w * 0.6, base + h * 0.05, w, base - h * 0.04);
        hill.lineTo(w, h);
        hill.closeSubpath();
        p.setBrush(QColor(0x20 + i * 6, 0x1b + i * 5, 0x1c + i * 4));
        p.drawPath(hill);
    }
    return image;
}

// A yellow tile with a dark ring and an arrow leaving it: connected.
QImage logo(int size)
{
    QImage image = blank(size, size);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const double s = size;
    QLinearGradient fill(0, 0, s, s);
    fill.setColorAt(0, yellow.lighter(112));
    fill.setColorAt(1, yellow.darker(108));
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(QRectF(0, 0, s, s), s * 0.1, s * 0.1);

    p.setPen(QPen(canvas, s * 0.085, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    p.drawArc(QRectF(s * 0.2, s * 0.24, s * 0.56, s * 0.56), 60 * 16, 270 * 16);

    QPainterPath arrow;
    arrow.moveTo(s * 0.48, s * 0.52);
    arrow.lineTo(s * 0.78, s * 0.22);
    p.drawPath(arrow);
    QPainterPath head;
    head.moveTo(s * 0.58, s * 0.19);
    head.lineTo(s * 0.81, s * 0.19);
    head.lineTo(s * 0.81, s * 0.42);
    p.setPen(QPen(canvas, s * 0.085, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(head);
    return image;
}

QImage chevron(int size, QColor color, bool left)
{
    QImage image = blank(size, size);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const double s = size;
    p.setPen(QPen(color, s * 0.1, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    if (left) {
        p.drawLine(QPointF(s * 0.22, s * 0.5), QPointF(s * 0.8, s * 0.5));
        QPainterPath head;
        head.moveTo(s * 0.5, s * 0.2);
        head.lineTo(s * 0.2, s * 0.5);
        head.lineTo(s * 0.5, s * 0.8);
        p.drawPath(head);
    } else {
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QRectF(s * 0.08, s * 0.08, s * 0.84, s * 0.84));
        QPainterPath head;
        head.moveTo(s * 0.42, s * 0.3);
        head.lineTo(s * 0.62, s * 0.5);
        head.lineTo(s * 0.42, s * 0.7);
        p.drawPath(head);
    }
    return image;
}

QImage eye(int size, bool open)
{
    QImage image = blank(size, size);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const double s = size;
    p.setPen(QPen(Qt::white, s * 0.08, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    QPainterPath lid;
    lid.moveTo(s * 0.08, s * 0.5);
    lid.quadTo(s * 0.5, s * 0.12, s * 0.92, s * 0.5);
    lid.quadTo(s * 0.5, s * 0.88, s * 0.08, s * 0.5);
    p.drawPath(lid);
    p.setBrush(Qt::white);
    p.drawEllipse(QPointF(s * 0.5, s * 0.5), s * 0.1, s * 0.1);
    if (!open) {
        p.drawLine(QPointF(s * 0.16, s * 0.84), QPointF(s * 0.84, s * 0.16));
    }
    return image;
}

// A cloud whose link to the ground is broken: no network.
QImage network(int w, int h)
{
    QImage image = blank(w, h);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath cloud;
    cloud.addEllipse(QRectF(w * 0.12, h * 0.28, w * 0.36, h * 0.38));
    cloud.addEllipse(QRectF(w * 0.3, h * 0.1, w * 0.42, h * 0.48));
    cloud.addEllipse(QRectF(w * 0.52, h * 0.3, w * 0.34, h * 0.34));
    cloud.addRoundedRect(QRectF(w * 0.2, h * 0.42, w * 0.6, h * 0.22), h * 0.11, h * 0.11);
    cloud = cloud.simplified();
    p.setPen(QPen(alpha(yellow, 0.9), w * 0.02));
    p.setBrush(card);
    p.drawPath(cloud);

    p.setPen(QPen(alpha(Qt::white, 0.7), w * 0.02, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(w * 0.5, h * 0.66), QPointF(w * 0.5, h * 0.74));
    p.drawLine(QPointF(w * 0.5, h * 0.86), QPointF(w * 0.5, h * 0.95));
    p.setPen(QPen(yellow, w * 0.025, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(w * 0.44, h * 0.76), QPointF(w * 0.56, h * 0.84));
    p.drawLine(QPointF(w * 0.56, h * 0.76), QPointF(w * 0.44, h * 0.84));
    p.setPen(Qt::NoPen);
    p.setBrush(alpha(Qt::white, 0.8));
    p.drawEllipse(QPointF(w * 0.42, h * 0.4), w * 0.025, w * 0.025);
    p.drawEllipse(QPointF(w * 0.58, h * 0.4), w * 0.025, w * 0.025);
    return image;
}

// An open, empty box; the lower part stays free for the caption.
QImage empty(int w, int h)
{
    QImage image = blank(w, h);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QPointF c(w * 0.5, h * 0.42);
    const double bw = w * 0.5;
    const double bh = h * 0.28;
    QPolygonF front({QPointF(c.x() - bw / 2, c.y()), QPointF(c.x() + bw / 2, c.y()),
                     QPointF(c.x() + bw / 2, c.y() + bh), QPointF(c.x() - bw / 2, c.y() + bh)});
    QPolygonF leftFlap({QPointF(c.x() - bw / 2, c.y()), QPointF(c.x() - bw * 0.75, c.y() - bh * 0.35),
                        QPointF(c.x() - bw * 0.2, c.y() - bh * 0.35), QPointF(c.x(), c.y())});
    QPolygonF rightFlap({QPointF(c.x() + bw / 2, c.y()), QPointF(c.x() + bw * 0.75, c.y() - bh * 0.35),
                         QPointF(c.x() + bw * 0.2, c.y() - bh * 0.35), QPointF(c.x(), c.y())});
    p.setPen(QPen(alpha(yellow, 0.85), w * 0.012, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(card);
    p.drawPolygon(leftFlap);
    p.drawPolygon(rightFlap);
    p.setBrush(card.lighter(115));
    p.drawPolygon(front);
    p.setPen(Qt::NoPen);
    p.setBrush(alpha(yellow, 0.5));
    for (const auto& [dx, dy, r] :
         {std::tuple{-0.3, -0.32, 0.012}, {0.05, -0.42, 0.018}, {0.34, -0.28, 0.01}}) {
        p.drawEllipse(QPointF(c.x() + w * dx, c.y() + h * dy), w * r, w * r);
    }
    p.setBrush(alpha(Qt::black, 0.25));
    p.drawEllipse(QPointF(c.x(), c.y() + bh + h * 0.04), bw * 0.6, h * 0.025);
    return image;
}

bool save(const QImage& image, const QString& path, const char* format = nullptr, int quality = -1)
{
    if (!image.save(path, format, quality)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}
} // namespace

int main(int argc, char* argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    bool ok = true;
    ok = save(welcome(720, 1440, 7, false), out.filePath(QStringLiteral("welcome.jpg")), "JPG", 85) && ok;
    ok = save(welcome(720, 1440, 11, true).convertToFormat(QImage::Format_RGB888),
              out.filePath(QStringLiteral("background.png"))) &&
         ok;
    ok = save(logo(200), out.filePath(QStringLiteral("logo.png"))) && ok;
    ok = save(chevron(48, Qt::black, false), out.filePath(QStringLiteral("next.png"))) && ok;
    ok = save(chevron(48, Qt::white, true), out.filePath(QStringLiteral("back.png"))) && ok;
    ok = save(eye(48, true), out.filePath(QStringLiteral("eye-open.png"))) && ok;
    ok = save(eye(48, false), out.filePath(QStringLiteral("eye-closed.png"))) && ok;
    ok = save(network(300, 240), out.filePath(QStringLiteral("network.png"))) && ok;
    ok = save(empty(460, 438), out.filePath(QStringLiteral("empty.png"))) && ok;
    return ok ? 0 : 1;
}
