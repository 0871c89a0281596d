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
#include <utility>

namespace {
// Paints pictures with QPainter into in-memory QImages, and main writes them under fixed file
// names into the folder given on the command line. Each picture function takes its size in pixels,
// places its shapes at fractions of that size and returns the finished image; they share no
// mutable state, only a few colours and small helpers for pens, fonts, centred text and sparkles.
// The menu icons instead draw on a unit square that lineIcon scales up. The QGuiApplication has to
// exist before anything is drawn, because text needs its font system. A failed write is reported
// and remembered in the exit code, but the remaining pictures are still written.
const QColor yellow(0xFD, 0xD9, 0x04);
const QColor canvas(0x26, 0x20, 0x22);
const QColor card(0x36, 0x31, 0x33);

QImage blank(int w, int h)
{
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised pixels, so without this fill everything the drawing leaves
    // untouched would be garbage instead of transparent.
    image.fill(Qt::transparent);
    return image;
}

// Takes the colour by value, so the shared constants stay as they are. The factor runs from 0,
// invisible, to 1, opaque.
QColor alpha(QColor color, double a)
{
    color.setAlphaF(a);
    return color;
}

// Round caps reach half the pen width beyond each end point, so shapes near the edge need that
// much margin to avoid being cut off.
QPen line(QColor color, double width)
{
    return QPen(color, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

// The size is in pixels, not points, so text keeps its proportion to the picture whatever the
// screen resolution. The style hint steers the fallback to a sans-serif font where the named
// family is not installed.
QFont cjk(int pixels)
{
    QFont font(QStringLiteral("Noto Sans CJK SC"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(pixels);
    font.setWeight(QFont::Bold);
    return font;
}

// Text as an outline centred on its inked bounds: the CJK font's line
// metrics leave Latin capitals and Chinese text visibly off centre.
QPainterPath text(const QString& string, const QFont& font, QPointF centre)
{
    QPainterPath path;
    path.addText(0, 0, font, string);
    // The path starts on a baseline at the origin, so its bounds have to be measured before it can
    // be placed. With bounds centred on (40, -15) and a target of (100, 50), it moves by (60, 65).
    return path.translated(centre - path.boundingRect().center());
}

// A dark night sky with a loose network of nodes and the glow of a yellow
// horizon: the welcome page's backdrop.
QImage welcome(int w, int h, quint32 seed, bool rings)
{
    // This format has no alpha and starts uninitialised; the sky gradient below covers every
    // pixel, so no separate clearing is needed.
    QImage image(w, h, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 0, h);
    sky.setColorAt(0, QColor(0x1a, 0x16, 0x17));
    sky.setColorAt(0.55, canvas);
    sky.setColorAt(1, QColor(0x3a, 0x30, 0x12));
    p.fillRect(image.rect(), sky);

    // The centre lies below the bottom edge, so only the upper part of the glow shows. At 720 by
    // 1440 it sits at (360, 1512) with radius 648, and the light ends at y = 864.
    QRadialGradient glow(w * 0.5, h * 1.05, w * 0.9);
    glow.setColorAt(0, alpha(yellow, 0.35));
    // Beyond its radius the gradient repeats its last stop, so that stop must be fully transparent
    // or the whole sky would be tinted.
    glow.setColorAt(1, alpha(yellow, 0));
    p.fillRect(image.rect(), glow);

    if (rings) {
        for (int i = 1; i <= 6; ++i) {
            // Opacity falls from 0.088 on the first ring to 0.028 on the sixth. More than eight
            // rings would push it below zero, outside the range a colour accepts.
            p.setPen(QPen(alpha(yellow, 0.10 - i * 0.012), 2));
            // Ring four has a radius of 0.48 of the width and still fits; five and six run off the
            // left and right edges.
            p.drawEllipse(QPointF(w * 0.5, h * 0.42), w * 0.12 * i, w * 0.12 * i);
        }
    }

    // A fixed seed repeats the same sequence on each run, so the same arguments give the same
    // nodes. Adding or reordering draws from the generator changes everything drawn after that
    // point.
    QRandomGenerator random(seed);
    QList<QPointF> nodes;
    for (int i = 0; i < 42; ++i) {
        nodes.append(QPointF(random.bounded(double(w)), random.bounded(double(h) * 0.8)));
    }
    for (int i = 0; i < nodes.size(); ++i) {
        // Starting at i + 1 visits each pair once. Visiting it twice would lay two translucent
        // lines on top of each other and make them stronger.
        for (int j = i + 1; j < nodes.size(); ++j) {
            const QPointF d = nodes[i] - nodes[j];
            const double distance = std::hypot(d.x(), d.y());
            if (distance < w * 0.22) {
                // The line fades to nothing exactly at the distance limit, so no link ends
                // abruptly. At width 720 the limit is 158.4, and two nodes 79.2 apart get half of
                // 0.16, which is 0.08.
                p.setPen(QPen(alpha(yellow, 0.16 * (1 - distance / (w * 0.22))), 1.5));
                p.drawLine(nodes[i], nodes[j]);
            }
        }
    }
    p.setPen(Qt::NoPen);
    // The dots come after the links so that they cover the line ends. Radii range from 2 to 5
    // pixels and opacity from 0.25 to 0.60.
    for (const QPointF& node : nodes) {
        const double r = 2 + random.bounded(3.0);
        p.setBrush(alpha(yellow, 0.25 + random.bounded(0.35)));
        p.drawEllipse(node, r, r);
    }

    // Hills at the bottom, overlapping, each a little lighter.
    for (int i = 0; i < 3; ++i) {
        QPainterPath hill;
        // Each hill starts lower than the one before, at 0.80, 0.86 and 0.92 of the height, and is
        // painted over it, so the order of the loop gives the depth. The pen is still off from the
        // dots, so the hills have no outline.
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
    // drawPath fills even an open path with the current brush, so leaving the gradient on would
    // turn the arrow head into a solid triangle.
    p.setBrush(Qt::NoBrush);
    // Angles are in sixteenths of a degree, counterclockwise from three o'clock. The arc runs from
    // 60 to 330 degrees, and the arrow leaves at 45 degrees through the gap that remains.
    p.drawArc(QRectF(s * 0.2, s * 0.24, s * 0.56, s * 0.56), 60 * 16, 270 * 16);

    QPainterPath arrow;
    // The shaft starts at the centre of the ring: 0.2 + 0.28 across and 0.24 + 0.28 down. Moving
    // the ring means moving this point too.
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

// The flag picks between two different designs, not mirror images: a bare arrow with a shaft
// pointing left, or a chevron inside a circle pointing right.
QImage chevron(int size, QColor color, bool left)
{
    QImage image = blank(size, size);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const double s = size;
    p.setPen(QPen(color, s * 0.1, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    if (left) {
        // The shaft stops at 0.22, just short of the head's point at 0.2, and its round cap merges
        // into the head.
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

// Both states draw the same lid and pupil, and the closed one adds only a slash, so swapping the
// two pictures does not make the eye jump.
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
    // A quadratic curve reaches only halfway towards its control point: from ends at 0.5 and a
    // control at 0.12 the lid peaks at 0.31. The lower lid mirrors this and bottoms out at 0.69.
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
    // Merges the four overlapping shapes into one outline. Otherwise the pen would trace their
    // inner edges, and the default odd-even fill would leave holes where two of them overlap.
    cloud = cloud.simplified();
    p.setPen(QPen(alpha(yellow, 0.9), w * 0.02));
    p.setBrush(card);
    p.drawPath(cloud);

    p.setPen(QPen(alpha(Qt::white, 0.7), w * 0.02, Qt::SolidLine, Qt::RoundCap));
    // The two halves of the link stop at 0.74 and resume at 0.86 of the height; the cross fills
    // the gap between 0.76 and 0.84.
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
    // The middle of the box's top edge, from which the other shapes are measured. The box ends at
    // 0.42 + 0.28 = 0.70 of the height and its shadow at 0.765, about pixel 335 of 438, which sets
    // where the free part begins.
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
    // The front goes on last, so its outline lies over the lower edges of both flaps.
    p.setBrush(card.lighter(115));
    p.drawPolygon(front);
    p.setPen(Qt::NoPen);
    p.setBrush(alpha(yellow, 0.5));
    // Offsets are fractions of the width and height from the centre point, and the radius is a
    // fraction of the width. The first entry has to name std::tuple so that the list's element
    // type can be deduced; the bare braces then convert to it.
    for (const auto& [dx, dy, r] :
         {std::tuple{-0.3, -0.32, 0.012}, {0.05, -0.42, 0.018}, {0.34, -0.28, 0.01}}) {
        p.drawEllipse(QPointF(c.x() + w * dx, c.y() + h * dy), w * r, w * r);
    }
    p.setBrush(alpha(Qt::black, 0.25));
    // The shadow's centre is 0.04 of the height below the box and its half-height is 0.025, which
    // leaves a thin gap, so the box seems to float.
    p.drawEllipse(QPointF(c.x(), c.y() + bh + h * 0.04), bw * 0.6, h * 0.025);
    return image;
}

// The power glyph of the connect button: pure white so QML can tint it.
QImage power(int size)
{
    QImage image = blank(size, size);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const double s = size;
    p.setPen(line(Qt::white, s * 0.09));
    // Starting at 130 degrees and spanning 280, the arc ends at 50 degrees. The 80 degree gap is
    // centred on the top, where the vertical bar passes through.
    p.drawArc(QRectF(s * 0.17, s * 0.2, s * 0.66, s * 0.66), 130 * 16, 280 * 16);
    p.drawLine(QPointF(s * 0.5, s * 0.1), QPointF(s * 0.5, s * 0.46));
    return image;
}

// A three-pointed crown with a dark jewel: membership.
QImage crown(int w, int h)
{
    QImage image = blank(w, h);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // The gradient spans the whole picture rather than one shape, so the crown and the band below
    // it share one continuous shading.
    QLinearGradient fill(0, 0, 0, h);
    fill.setColorAt(0, yellow.lighter(115));
    fill.setColorAt(1, yellow.darker(110));
    QPainterPath body;
    body.moveTo(w * 0.16, h * 0.76);
    body.lineTo(w * 0.1, h * 0.26);
    body.lineTo(w * 0.32, h * 0.5);
    body.lineTo(w * 0.5, h * 0.14);
    body.lineTo(w * 0.68, h * 0.5);
    body.lineTo(w * 0.9, h * 0.26);
    body.lineTo(w * 0.84, h * 0.76);
    body.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawPath(body);
    // The band starts at 0.80 while the crown ends at 0.76, which leaves a transparent slit of
    // about two pixels at a height of 52.
    p.drawRoundedRect(QRectF(w * 0.16, h * 0.8, w * 0.68, h * 0.16), h * 0.05, h * 0.05);
    const double r = w * 0.055;
    // These points repeat the three upper corners of the outline, so a change to one has to be
    // made to the other.
    for (const QPointF tip :
         {QPointF(w * 0.1, h * 0.26), QPointF(w * 0.5, h * 0.14), QPointF(w * 0.9, h * 0.26)}) {
        p.drawEllipse(tip, r, r);
    }
    p.setBrush(canvas);
    p.drawPolygon(QPolygonF({QPointF(w * 0.5, h * 0.5), QPointF(w * 0.57, h * 0.6), QPointF(w * 0.5, h * 0.7),
                             QPointF(w * 0.43, h * 0.6)}));
    return image;
}

// A globe: the sites list.
QImage globe(int size)
{
    QImage image = blank(size, size);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const double s = size;
    const QPointF c(s * 0.5, s * 0.5);
    p.setPen(line(yellow, s * 0.08));
    p.drawEllipse(c, s * 0.4, s * 0.4);
    // A narrower ellipse of the same height reads as a meridian because both ellipses touch at the
    // poles.
    p.drawEllipse(c, s * 0.16, s * 0.4);
    p.drawLine(QPointF(s * 0.1, s * 0.5), QPointF(s * 0.9, s * 0.5));
    return image;
}

// A coloured tile with one white letter: a site, not its logo. The
// multicoloured one gets a four-coloured stripe along its foot.
QImage siteTile(int size, QColor color, const QString& letter, bool multicolour = false)
{
    QImage image = blank(size, size);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const double s = size;
    QPainterPath tile;
    tile.addRoundedRect(QRectF(0, 0, s, s), s * 0.24, s * 0.24);
    QLinearGradient fill(0, 0, 0, s);
    fill.setColorAt(0, color.lighter(112));
    fill.setColorAt(1, color.darker(106));
    p.setPen(Qt::NoPen);
    p.fillPath(tile, fill);
    if (multicolour) {
        // Keeps the square-cornered stripe inside the tile's rounded lower corners.
        p.setClipPath(tile);
        const QColor stripe[] = {QColor(0xEA, 0x43, 0x35), QColor(0xFB, 0xBC, 0x05), QColor(0x34, 0xA8, 0x53),
                                 QColor(0x42, 0x85, 0xF4).lighter(130)};
        for (int i = 0; i < 4; ++i) {
            // The size is a double, so the division by 4 keeps its fraction for any size. At 72
            // each bar is 18 wide and starts at y = 61.92.
            p.fillRect(QRectF(s * i / 4, s * 0.86, s / 4, s * 0.14), stripe[i]);
        }
        p.setClipping(false);
    }
    // With the stripe taking the lowest 14%, the letter moves up from 0.5 to 0.46 to look centred
    // in what is left. At size 72 that is y = 33.12 instead of 36.
    p.fillPath(text(letter, cjk(int(s * 0.6)), QPointF(s * 0.5, s * (multicolour ? 0.46 : 0.5))), Qt::white);
    return image;
}

// Three linked dots: share.
QImage shareGlyph(int size)
{
    QImage image = blank(size, size);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const double s = size;
    const QPointF a(s * 0.72, s * 0.22), b(s * 0.28, s * 0.5), c(s * 0.72, s * 0.78);
    p.setPen(line(Qt::white, s * 0.08));
    p.drawLine(a, b);
    p.drawLine(b, c);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    // The dots are filled after the lines and hide their ends.
    for (const QPointF dot : {a, b, c}) {
        p.drawEllipse(dot, s * 0.13, s * 0.13);
    }
    return image;
}

// A yellow speech bubble whose tail points down at what it advertises.
QImage shareTips(int w, int h)
{
    QImage image = blank(w, h);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const double body = h * 0.78;
    QPainterPath bubble;
    bubble.addRoundedRect(QRectF(0, 0, w, body), body * 0.32, body * 0.32);
    QPainterPath tail;
    // The tail starts one pixel inside the bubble. The overlap lets the two unite into one shape,
    // so no antialiased seam shows between them.
    tail.moveTo(w * 0.18, body - 1);
    tail.lineTo(w * 0.32, body - 1);
    tail.lineTo(w * 0.16, h);
    tail.closeSubpath();
    p.fillPath(bubble.united(tail), yellow);
    // The text is centred on the bubble's body, not on the full height, because the tail takes the
    // lowest 22% of the picture.
    p.fillPath(text(QStringLiteral("邀请有奖"), cjk(int(body * 0.6)), QPointF(w * 0.5, body * 0.5)), canvas);
    return image;
}

// A four-pointed sparkle.
void sparkle(QPainter& p, QPointF c, double r, QColor color)
{
    QPainterPath star;
    star.moveTo(c.x(), c.y() - r);
    star.quadTo(c, QPointF(c.x() + r, c.y()));
    star.quadTo(c, QPointF(c.x(), c.y() + r));
    star.quadTo(c, QPointF(c.x() - r, c.y()));
    star.quadTo(c, QPointF(c.x(), c.y() - r));
    p.fillPath(star, color);
}

// The invite page's title: yellow then white words over a soft shadow,
// sparkles at the ends and a rule with a diamond underneath.
QImage shareTitle(int w, int h)
{
    QImage image = blank(w, h);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QFont font = cjk(int(h * 0.38));
    QPainterPath first;
    first.addText(0, 0, font, QStringLiteral("邀请好友"));
    QPainterPath second;
    // The second word is placed from the inked right edge of the first plus 0.45 of the font size.
    // At height 148 the font is 56 pixels and the added gap 25.2.
    second.addText(first.boundingRect().right() + font.pixelSize() * 0.45, 0, font,
                   QStringLiteral("赢取会员"));
    const QRectF bounds = first.boundingRect().united(second.boundingRect());
    // Both words move by one common offset, worked out from their joint bounds. Centring each on
    // its own would put them on top of each other.
    const QPointF shift = QPointF(w * 0.5, h * 0.44) - bounds.center();
    first.translate(shift);
    second.translate(shift);
    const QPointF shadow(0, h * 0.03);
    // Both shadows are drawn before either word, so a shadow cannot darken its neighbour's
    // letters.
    p.fillPath(first.translated(shadow), alpha(Qt::black, 0.45));
    p.fillPath(second.translated(shadow), alpha(Qt::black, 0.45));
    p.fillPath(first, yellow);
    p.fillPath(second, Qt::white);

    // The bounds were measured before the words moved, so the shift has to be added to find where
    // the ink is now.
    const double left = bounds.left() + shift.x();
    const double right = bounds.right() + shift.x();
    sparkle(p, QPointF(left - h * 0.2, h * 0.24), h * 0.12, yellow);
    sparkle(p, QPointF(left - h * 0.32, h * 0.5), h * 0.06, alpha(Qt::white, 0.8));
    sparkle(p, QPointF(right + h * 0.2, h * 0.3), h * 0.1, yellow);
    sparkle(p, QPointF(right + h * 0.3, h * 0.56), h * 0.05, alpha(Qt::white, 0.8));

    const double y = h * 0.86;
    for (const double side : {-1.0, 1.0}) {
        // Draws the rule as two mirrored halves, each fading outwards. The gradient must end where
        // the line does, at 0.3 of the width from the middle, so that the line vanishes there
        // instead of stopping visibly.
        QLinearGradient fade(w * 0.5, y, w * 0.5 + side * w * 0.3, y);
        fade.setColorAt(0, yellow);
        fade.setColorAt(1, alpha(yellow, 0));
        p.setPen(QPen(QBrush(fade), h * 0.03, Qt::SolidLine, Qt::RoundCap));
        // The half starts 0.1 of the height from the centre. The diamond reaches only 0.06, so a
        // small gap stays between them.
        p.drawLine(QPointF(w * 0.5 + side * h * 0.1, y), QPointF(w * 0.5 + side * w * 0.3, y));
    }
    const double d = h * 0.06;
    p.setPen(Qt::NoPen);
    p.setBrush(yellow);
    p.drawPolygon(QPolygonF({QPointF(w * 0.5, y - d), QPointF(w * 0.5 + d, y), QPointF(w * 0.5, y + d),
                             QPointF(w * 0.5 - d, y)}));
    return image;
}

// A white hand with its index finger up, tapping: yellow ripples above.
QImage tapHand(int w, int h)
{
    QImage image = blank(w, h);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath hand;
    hand.addRoundedRect(QRectF(w * 0.34, h * 0.26, w * 0.2, h * 0.5), w * 0.1, w * 0.1);
    hand.addRoundedRect(QRectF(w * 0.52, h * 0.46, w * 0.16, h * 0.26), w * 0.08, w * 0.08);
    hand.addRoundedRect(QRectF(w * 0.66, h * 0.5, w * 0.16, h * 0.24), w * 0.08, w * 0.08);
    hand.addRoundedRect(QRectF(w * 0.28, h * 0.58, w * 0.58, h * 0.38), w * 0.16, w * 0.16);
    QPainterPath thumb;
    // The thumb is built around the origin so that the rotation turns it about its own middle; a
    // shape placed elsewhere would swing away in an arc.
    thumb.addRoundedRect(QRectF(-w * 0.2, -h * 0.07, w * 0.4, h * 0.14), h * 0.07, h * 0.07);
    QTransform turn;
    // Points go through these steps in reverse order: they are rotated first and then moved into
    // place. Because y points down, 40 degrees turns clockwise on screen.
    turn.translate(w * 0.28, h * 0.7);
    turn.rotate(40);
    hand.addPath(turn.map(thumb));
    // Must be set before simplifying. With winding fill the overlaps of fingers, palm and thumb
    // count as inside; the default odd-even rule would cut holes there.
    hand.setFillRule(Qt::WindingFill);
    hand = hand.simplified();
    p.setPen(line(canvas, w * 0.05));
    p.setBrush(Qt::white);
    p.drawPath(hand);

    // The top of the index finger, taken from its rectangle: 0.34 + 0.1 across and 0.26 down. The
    // ripples are centred here and have to follow the finger if it moves.
    const QPointF tip(w * 0.44, h * 0.26);
    p.setPen(line(yellow, w * 0.06));
    p.setBrush(Qt::NoBrush);
    for (const double r : {h * 0.12, h * 0.22}) {
        // Each ripple runs from 35 to 145 degrees, symmetric about straight up. At 56 by 64 the
        // outer one ends less than a pixel below the top edge, so there is no room for a larger
        // radius or a thicker pen.
        p.drawArc(QRectF(tip.x() - r, tip.y() - r, 2 * r, 2 * r), 35 * 16, 110 * 16);
    }
    return image;
}

// A cheerful figure waving: yellow body, white head and hand.
QImage person(int w, int h)
{
    QImage image = blank(w, h);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient fill(0, h * 0.5, 0, h);
    fill.setColorAt(0, yellow.lighter(110));
    fill.setColorAt(1, yellow.darker(112));

    // The waving arm goes behind the body.
    p.setPen(QPen(QBrush(fill), w * 0.13, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(w * 0.7, h * 0.68), QPointF(w * 0.88, h * 0.42));
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    // The hand covers the end of the arm, whose tip lies slightly below the hand's centre.
    p.drawEllipse(QPointF(w * 0.88, h * 0.38), w * 0.075, w * 0.075);

    p.setBrush(fill);
    // The body extends to 1.18 of the height, so the picture's lower edge cuts the figure off at
    // the waist.
    p.drawRoundedRect(QRectF(w * 0.1, h * 0.58, w * 0.72, h * 0.6), w * 0.3, w * 0.3);
    p.setBrush(alpha(Qt::white, 0.9));
    p.drawPolygon(
        QPolygonF({QPointF(w * 0.34, h * 0.59), QPointF(w * 0.58, h * 0.59), QPointF(w * 0.46, h * 0.67)}));
    sparkle(p, QPointF(w * 0.46, h * 0.82), w * 0.08, canvas);

    const QPointF head(w * 0.46, h * 0.36);
    // The features of the face are measured in head radii from the head's centre, so the head can
    // be moved or resized without touching them.
    const double r = w * 0.2;
    p.setBrush(Qt::white);
    p.drawEllipse(head, r, r);
    p.setBrush(canvas);
    p.drawEllipse(head + QPointF(-r * 0.36, -r * 0.1), r * 0.1, r * 0.13);
    p.drawEllipse(head + QPointF(r * 0.36, -r * 0.1), r * 0.1, r * 0.13);
    p.setBrush(alpha(QColor(0xFF, 0x86, 0x68), 0.55));
    p.drawEllipse(head + QPointF(-r * 0.58, r * 0.22), r * 0.15, r * 0.09);
    p.drawEllipse(head + QPointF(r * 0.58, r * 0.22), r * 0.15, r * 0.09);
    p.setPen(line(canvas, r * 0.1));
    p.setBrush(Qt::NoBrush);
    // From 200 to 340 degrees is the lower side of the ellipse, centred on straight down, which
    // makes a smile. A start of 20 degrees would turn it into a frown.
    p.drawArc(QRectF(head.x() - r * 0.34, head.y() - r * 0.2, r * 0.68, r * 0.6), 200 * 16, 140 * 16);

    sparkle(p, QPointF(w * 0.14, h * 0.16), w * 0.07, yellow);
    sparkle(p, QPointF(w * 0.8, h * 0.14), w * 0.05, alpha(Qt::white, 0.8));
    return image;
}

// The reward rules' panel: a dark card under a yellow header band that takes
// the top 15.6% of its height.
QImage rulesPanel(int w, int h)
{
    QImage image = blank(w, h);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath panel;
    panel.addRoundedRect(QRectF(0, 0, w, h), w * 0.04, w * 0.04);
    QLinearGradient body(0, 0, 0, h);
    body.setColorAt(0, card);
    body.setColorAt(1, card.darker(112));
    p.fillPath(panel, body);
    // The header below is a plain rectangle; this clip gives it the panel's rounded upper corners.
    p.setClipPath(panel);
    const double band = h * 0.156;
    QLinearGradient header(0, 0, w, 0);
    header.setColorAt(0, yellow);
    header.setColorAt(1, yellow.lighter(112));
    p.fillRect(QRectF(0, 0, w, band), header);
    // Intersecting keeps the panel's clip as well. The default would replace it, leaving only the
    // band's square-cornered rectangle to bound the two pale discs.
    p.setClipRect(QRectF(0, 0, w, band), Qt::IntersectClip);
    p.setPen(Qt::NoPen);
    p.setBrush(alpha(Qt::white, 0.14));
    p.drawEllipse(QPointF(w * 0.92, band * 0.1), band * 0.7, band * 0.7);
    p.drawEllipse(QPointF(w * 0.8, band * 1.05), band * 0.45, band * 0.45);
    // The outline is centred on the panel's edge, so with the clip still on, its outer half would
    // be lost at the rounded corners.
    p.setClipping(false);
    p.setPen(QPen(alpha(yellow, 0.25), 2));
    p.setBrush(Qt::NoBrush);
    p.drawPath(panel);
    return image;
}

// Two sheets, the front one over the back one: copy.
QImage copyGlyph(int size, QColor color)
{
    QImage image = blank(size, size);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const double s = size;
    const QRectF front(s * 0.14, s * 0.3, s * 0.52, s * 0.58);
    const QRectF back(s * 0.34, s * 0.12, s * 0.52, s * 0.58);
    QPainterPath outside;
    outside.addRect(image.rect());
    QPainterPath covered;
    // The glyph has no fill, so the front sheet cannot hide the back one by being painted over it;
    // the hidden lines are clipped away instead. At size 40 the front grows by 3.2 pixels: its
    // stroke takes 1.6 of them and the other 1.6 stay clear.
    covered.addRoundedRect(front.adjusted(-s * 0.08, -s * 0.08, s * 0.08, s * 0.08), s * 0.14, s * 0.14);
    p.setPen(line(color, s * 0.08));
    p.setClipPath(outside.subtracted(covered));
    p.drawRoundedRect(back, s * 0.08, s * 0.08);
    // The front sheet lies entirely inside the excluded area, so it would not appear at all with
    // the clip still on.
    p.setClipping(false);
    p.drawRoundedRect(front, s * 0.08, s * 0.08);
    return image;
}

// The advertising banner shown when the service sends none.
QImage banner(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // Rows of one colour and flat shapes keep the PNG small.
    QLinearGradient fill(0, 0, 0, h);
    fill.setColorAt(0, card);
    fill.setColorAt(1, canvas.darker(115));
    p.fillRect(image.rect(), fill);

    QPainterPath stripe;
    stripe.moveTo(w * 0.52, h);
    stripe.lineTo(w * 0.7, 0);
    stripe.lineTo(w * 0.78, 0);
    stripe.lineTo(w * 0.6, h);
    stripe.closeSubpath();
    p.fillPath(stripe, alpha(yellow, 0.08));

    // A yellow disc with a globe cut into it.
    const QPointF c(w * 0.8, h * 0.5);
    const double r = h * 0.34;
    QLinearGradient disc(c.x(), c.y() - r, c.x(), c.y() + r);
    disc.setColorAt(0, yellow.lighter(112));
    disc.setColorAt(1, yellow.darker(110));
    p.setPen(Qt::NoPen);
    p.setBrush(disc);
    p.drawEllipse(c, r, r);
    p.setPen(line(canvas, r * 0.07));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(c, r * 0.66, r * 0.66);
    p.drawEllipse(c, r * 0.28, r * 0.66);
    p.drawLine(c - QPointF(r * 0.66, 0), c + QPointF(r * 0.66, 0));
    for (const double y : {-r * 0.33, r * 0.33}) {
        // Half the length of a chord at height y in the globe's circle, by Pythagoras, so that the
        // parallels end on the outline. With r = 153 and y = 0.33 r, it is about 87.5. Any y
        // beyond 0.66 r would put a negative number under the root.
        const double half = std::sqrt(r * 0.66 * r * 0.66 - y * y);
        p.drawLine(c + QPointF(-half, y), c + QPointF(half, y));
    }
    p.setPen(line(alpha(yellow, 0.5), h * 0.008));
    // The brush is still off from the globe's lines; with one set, this larger ring would be
    // filled over the disc.
    p.drawEllipse(c, r * 1.22, r * 1.22);
    p.setPen(Qt::NoPen);
    p.setBrush(yellow);
    // Places the dot on the outer ring at 0.7 radians, about 40 degrees. The minus sign lifts it
    // to the upper right because y grows downwards.
    p.drawEllipse(c + QPointF(r * 1.22 * std::cos(0.7), -r * 1.22 * std::sin(0.7)), h * 0.02, h * 0.02);

    const QFont title = cjk(int(h * 0.2));
    QPainterPath name;
    // Here the position is the left end of the baseline, not a centre as in text(). The name, the
    // slogan and the short bar share the left margin of 0.08 of the width.
    name.addText(w * 0.08, h * 0.47, title, QStringLiteral("Pelarin"));
    p.fillPath(name, yellow);
    QPainterPath slogan;
    slogan.addText(w * 0.08, h * 0.68, cjk(int(h * 0.095)), QStringLiteral("畅享全球网络"));
    p.fillPath(slogan, Qt::white);
    p.setBrush(yellow);
    p.drawRoundedRect(QRectF(w * 0.08, h * 0.77, w * 0.08, h * 0.018), h * 0.009, h * 0.009);
    return image;
}

// Menu icons for the white menu: dark lines with one amber detail, drawn on
// the unit square.
using LineDrawing = void (*)(QPainter& p, const QPen& white, const QPen& accent);

// Prepares the painter and hands it to the given drawing function, which works in coordinates from
// 0 to 1. That function gets no brush and has to set a pen itself before each part.
QImage lineIcon(int size, LineDrawing draw)
{
    QImage image = blank(size, size);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // The scale applies to pen widths as well, so widths must be given as fractions: 0.07 becomes
    // about 4.5 pixels at size 64.
    p.scale(size, size);
    p.setBrush(Qt::NoBrush);
    // The first pen, called white in the drawing functions, carries the dark canvas colour; the
    // accent is amber.
    draw(p, line(canvas, 0.07), line(QColor(0xE0, 0xA8, 0x00), 0.07));
    return image;
}

void personalIcon(QPainter& p, const QPen& white, const QPen& accent)
{
    p.setPen(accent);
    p.drawEllipse(QPointF(0.5, 0.33), 0.15, 0.15);
    p.setPen(white);
    QPainterPath body;
    body.moveTo(0.18, 0.86);
    // A negative sweep goes clockwise, here from the left end over the top to the right end. The
    // arc starts exactly at the point set before it, since arcTo would otherwise add a connecting
    // line. Closing the path draws the straight base at 0.86.
    body.arcTo(QRectF(0.18, 0.58, 0.64, 0.56), 180, -180);
    body.closeSubpath();
    p.drawPath(body);
}

void inviterIcon(QPainter& p, const QPen& white, const QPen& accent)
{
    p.setPen(white);
    p.drawRect(QRectF(0.18, 0.48, 0.64, 0.38));
    p.drawRect(QRectF(0.12, 0.32, 0.76, 0.16));
    p.setPen(accent);
    p.drawLine(QPointF(0.5, 0.34), QPointF(0.5, 0.84));
    QPainterPath bow;
    bow.moveTo(0.5, 0.3);
    // The two loops start and end at the knot (0.5, 0.3) and mirror each other about x = 0.5, so
    // matching x values add up to 1, as 0.32 and 0.68 do. Change them in pairs to keep the bow
    // even.
    bow.cubicTo(0.4, 0.3, 0.24, 0.2, 0.32, 0.12);
    bow.cubicTo(0.4, 0.04, 0.5, 0.2, 0.5, 0.3);
    bow.cubicTo(0.5, 0.2, 0.6, 0.04, 0.68, 0.12);
    bow.cubicTo(0.76, 0.2, 0.6, 0.3, 0.5, 0.3);
    p.drawPath(bow);
}

void passwordIcon(QPainter& p, const QPen& white, const QPen& accent)
{
    p.setPen(white);
    QPainterPath shackle;
    shackle.moveTo(0.31, 0.46);
    shackle.lineTo(0.31, 0.33);
    // The half circle's centre is at y = 0.33, where the left leg ends, so leg and arc join
    // without a kink. The right leg then drops to 0.46, the top of the lock's body.
    shackle.arcTo(QRectF(0.31, 0.14, 0.38, 0.38), 180, -180);
    shackle.lineTo(0.69, 0.46);
    p.drawPath(shackle);
    p.drawRoundedRect(QRectF(0.18, 0.46, 0.64, 0.42), 0.08, 0.08);
    p.setPen(accent);
    p.drawLine(QPointF(0.5, 0.62), QPointF(0.5, 0.74));
    // The keyhole is a filled dot; with the pen left on, its stroke would add 0.035 to a radius of
    // 0.06.
    p.setPen(Qt::NoPen);
    p.setBrush(accent.color());
    p.drawEllipse(QPointF(0.5, 0.61), 0.06, 0.06);
}

void loginIcon(QPainter& p, const QPen& white, const QPen& accent)
{
    p.setPen(white);
    p.drawLine(QPointF(0.16, 0.34), QPointF(0.82, 0.34));
    // A polyline stays open, while a polygon would join the ends and turn the arrow head into a
    // triangle.
    p.drawPolyline(QPolygonF({QPointF(0.68, 0.2), QPointF(0.82, 0.34), QPointF(0.68, 0.48)}));
    p.setPen(accent);
    p.drawLine(QPointF(0.84, 0.66), QPointF(0.18, 0.66));
    p.drawPolyline(QPolygonF({QPointF(0.32, 0.52), QPointF(0.18, 0.66), QPointF(0.32, 0.8)}));
}

void groupIcon(QPainter& p, const QPen& white, const QPen& accent)
{
    p.setPen(accent);
    p.drawEllipse(QPointF(0.68, 0.3), 0.11, 0.11);
    // Only the right part of the rear figure's shoulders is drawn, from 0 to 75 degrees. Nothing
    // here is filled, so a full arc would show through the figure in front.
    p.drawArc(QRectF(0.44, 0.52, 0.46, 0.5), 0, 75 * 16);
    p.setPen(white);
    p.drawEllipse(QPointF(0.38, 0.38), 0.13, 0.13);
    QPainterPath body;
    body.moveTo(0.1, 0.88);
    body.arcTo(QRectF(0.1, 0.62, 0.56, 0.52), 180, -180);
    body.closeSubpath();
    p.drawPath(body);
}

void proxyIcon(QPainter& p, const QPen& white, const QPen& accent)
{
    p.setPen(white);
    p.drawPolygon(
        QPolygonF({QPointF(0.1, 0.46), QPointF(0.9, 0.14), QPointF(0.72, 0.84), QPointF(0.47, 0.6)}));
    p.setPen(accent);
    // The fold starts at the plane's nose and runs to its inner corner, both taken from the
    // polygon above, and is drawn afterwards so that the accent covers the shared edge.
    p.drawPolyline(
        QPolygonF({QPointF(0.9, 0.14), QPointF(0.47, 0.6), QPointF(0.47, 0.86), QPointF(0.6, 0.73)}));
}

void downloadIcon(QPainter& p, const QPen& white, const QPen& accent)
{
    p.setPen(white);
    p.drawLine(QPointF(0.5, 0.12), QPointF(0.5, 0.62));
    p.drawPolyline(QPolygonF({QPointF(0.32, 0.45), QPointF(0.5, 0.63), QPointF(0.68, 0.45)}));
    p.setPen(accent);
    p.drawPolyline(
        QPolygonF({QPointF(0.14, 0.62), QPointF(0.14, 0.86), QPointF(0.86, 0.86), QPointF(0.86, 0.62)}));
}

void helpIcon(QPainter& p, const QPen& white, const QPen& accent)
{
    p.setPen(white);
    p.drawEllipse(QPointF(0.5, 0.5), 0.38, 0.38);
    p.setPen(accent);
    QPainterPath mark;
    mark.moveTo(0.39, 0.4);
    // From the left end the hook sweeps 230 degrees clockwise, over the top and round to the lower
    // right, near (0.57, 0.48). The next line leads back to the middle to form the stem.
    mark.arcTo(QRectF(0.39, 0.29, 0.22, 0.22), 180, -230);
    mark.lineTo(0.5, 0.56);
    mark.lineTo(0.5, 0.6);
    p.drawPath(mark);
    p.setPen(Qt::NoPen);
    p.setBrush(accent.color());
    p.drawEllipse(QPointF(0.5, 0.72), 0.045, 0.045);
}

void supportIcon(QPainter& p, const QPen& white, const QPen& accent)
{
    p.setPen(white);
    // The headband is the upper half of the circle and ends at y = 0.48, exactly where the two ear
    // pads begin.
    p.drawArc(QRectF(0.16, 0.14, 0.68, 0.68), 0, 180 * 16);
    p.drawRoundedRect(QRectF(0.1, 0.48, 0.16, 0.26), 0.06, 0.06);
    p.drawRoundedRect(QRectF(0.74, 0.48, 0.16, 0.26), 0.06, 0.06);
    p.setPen(accent);
    QPainterPath boom;
    // The microphone arm leaves from the bottom of the right ear pad and ends at x = 0.6, where
    // its round cap runs into the mouthpiece.
    boom.moveTo(0.82, 0.74);
    boom.quadTo(0.82, 0.88, 0.6, 0.88);
    p.drawPath(boom);
    p.setPen(Qt::NoPen);
    p.setBrush(accent.color());
    p.drawRoundedRect(QRectF(0.44, 0.84, 0.14, 0.08), 0.04, 0.04);
}

void settingsIcon(QPainter& p, const QPen& white, const QPen& accent)
{
    // A gear of eight flat teeth around the accent hub.
    constexpr int teeth = 8;
    const QPointF centre(0.5, 0.5);
    QPainterPath gear;
    for (int i = 0; i < teeth * 4; ++i) {
        // Each tooth: two corners on the outer radius, two at its root.
        const bool outer = i % 4 == 1 || i % 4 == 2;
        const double radius = outer ? 0.4 : 0.3;
        // The 32 corners are 11.25 degrees apart, and the half step sets each tooth evenly about
        // its middle. Corners 1 and 2 fall at 16.875 and 28.125 degrees, so the first tooth is
        // centred on 22.5.
        const double angle = (double(i) + 0.5) * 2 * M_PI / (teeth * 4);
        const QPointF corner = centre + radius * QPointF(std::cos(angle), std::sin(angle));
        // Without a starting point the path would begin at the origin and draw a stray line from
        // the picture's corner.
        if (i == 0) {
            gear.moveTo(corner);
        } else {
            gear.lineTo(corner);
        }
    }
    gear.closeSubpath();
    p.setPen(white);
    p.drawPath(gear);
    p.setPen(accent);
    p.drawEllipse(centre, 0.11, 0.11);
}

// The plan page's promotion over the recommended plan: a warm ribbon with
// "限时特惠" and a few sparks.
QImage sale(int w, int h)
{
    QImage image = blank(w, h);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // The side margins depend on the height, so the ribbon's ends look the same at any width. At
    // 360 by 120 it is 336 by 76.8, and a radius of half its height makes the ends full
    // semicircles.
    const QRectF ribbon(h * 0.1, h * 0.18, w - h * 0.2, h * 0.64);
    QLinearGradient warm(ribbon.topLeft(), ribbon.topRight());
    warm.setColorAt(0, QColor(0xF0, 0x8E, 0x71));
    warm.setColorAt(1, QColor(0xE8, 0x55, 0x4B));
    QPainterPath shape;
    shape.addRoundedRect(ribbon, ribbon.height() / 2, ribbon.height() / 2);
    p.fillPath(shape, warm);
    p.fillPath(text(QStringLiteral("限时特惠"), cjk(int(h * 0.38)), ribbon.center()), Qt::white);
    sparkle(p, QPointF(h * 0.16, h * 0.2), h * 0.14, yellow);
    sparkle(p, QPointF(w - h * 0.2, h * 0.78), h * 0.11, yellow);
    sparkle(p, QPointF(w - h * 0.42, h * 0.12), h * 0.07, Qt::white);
    return image;
}

// The coupon dialog's card, 66:47: a red envelope whose upper third holds
// the heading; the coupons sit on the lighter lower part.
QImage couponCard(int w, int h)
{
    QImage image = blank(w, h);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // Inside this function the path hides the shared colour of the same name.
    QPainterPath card;
    card.addRoundedRect(QRectF(0, 0, w, h), w * 0.04, w * 0.04);
    QLinearGradient red(0, 0, 0, h);
    red.setColorAt(0, QColor(0xF2, 0x5A, 0x45));
    red.setColorAt(1, QColor(0xD9, 0x3A, 0x2E));
    p.fillPath(card, red);
    // The flap: a curve across the top third.
    QPainterPath flap;
    flap.moveTo(0, 0);
    flap.lineTo(w, 0);
    flap.lineTo(w, h * 0.26);
    // The curve dips halfway to its control point, from 0.26 to 0.34 of the height in the middle.
    // That stays just above the pale panel, which begins at 0.36.
    flap.quadTo(w * 0.5, h * 0.42, 0, h * 0.26);
    flap.closeSubpath();
    // The flap has square upper corners; the intersection trims them to the card's rounded ones.
    p.fillPath(flap.intersected(card), QColor(0xFF, 0x73, 0x5C));
    p.fillPath(text(QStringLiteral("恭喜获得优惠券"), cjk(int(h * 0.085)), QPointF(w * 0.5, h * 0.17)),
               QColor(0xFF, 0xF4, 0xD6));
    // A pale panel for the coupons.
    QPainterPath panel;
    panel.addRoundedRect(QRectF(w * 0.04, h * 0.36, w * 0.92, h * 0.6), w * 0.03, w * 0.03);
    p.fillPath(panel, QColor(0xFF, 0xE9, 0xD2));
    sparkle(p, QPointF(w * 0.1, h * 0.08), h * 0.04, yellow);
    sparkle(p, QPointF(w * 0.9, h * 0.3), h * 0.03, yellow);
    return image;
}

// The account's picture on the personal page: a person on a dark disc
// with a yellow ring.
QImage avatar(int size)
{
    QImage image = blank(size, size);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size, size);
    p.setPen(line(QColor(0xFD, 0xD9, 0x04), 0.05));
    p.setBrush(QColor(0x4A, 0x44, 0x46));
    p.drawEllipse(QPointF(0.5, 0.5), 0.46, 0.46);
    QPainterPath clip;
    // The clip radius is the ring's 0.46 less half its pen width, 0.025. The shoulder circle
    // reaches well below the disc, and this cuts it off at the ring's inner edge.
    clip.addEllipse(QPointF(0.5, 0.5), 0.435, 0.435);
    p.setClipPath(clip);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xBD, 0xBD, 0xBD));
    p.drawEllipse(QPointF(0.5, 0.4), 0.16, 0.16);
    p.drawEllipse(QPointF(0.5, 0.92), 0.3, 0.3);
    return image;
}

// With no format given, Qt chooses one from the file name's suffix, and a quality of -1 means the
// format's default. A failure is printed with the path and returned, so the caller can carry on.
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
    // Must be set before the application object is created, which is when Qt loads its platform
    // plugin. Offscreen lets the tool run without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // Checked after the application is built because Qt removes the options it recognises from
    // argc and argv, leaving only the tool's own argument.
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
        return 2;
    }
    // This only names the folder and does not create it. If it does not exist, each save fails and
    // prints its own message.
    const QDir out(QString::fromLocal8Bit(argv[1]));
    bool ok = true;
    // The save stands to the left of the && so that it runs even after an earlier failure; the
    // other way round, the first failure would skip all later pictures.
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

    // Sizes are twice the display size.
    const std::pair<const char*, QImage> pictures[] = {
        {"connect.png", power(96)},
        {"vip.png", crown(64, 52)},
        {"user.png", avatar(96)},
        {"sites.png", globe(36)},
        {"twitter.png", siteTile(72, QColor(0x1D, 0xA1, 0xF2), QStringLiteral("T"))},
        {"youtube.png", siteTile(72, QColor(0xE6, 0x21, 0x17), QStringLiteral("Y"))},
        {"facebook.png", siteTile(72, QColor(0x18, 0x77, 0xF2), QStringLiteral("F"))},
        {"google.png", siteTile(72, QColor(0x42, 0x85, 0xF4), QStringLiteral("G"), true)},
        {"share.png", shareGlyph(48)},
        {"share_tips.png", shareTips(140, 52)},
        {"share_title.png", shareTitle(600, 148)},
        {"share_hand.png", tapHand(56, 64)},
        {"share_person.png", person(180, 230)},
        {"share_bg.png", rulesPanel(712, 582)},
        {"copy.png", copyGlyph(40, QColor(0xFF, 0x86, 0x68))},
        {"banner.png", banner(900, 450)},
        {"personal.png", lineIcon(64, personalIcon)},
        {"inviter.png", lineIcon(64, inviterIcon)},
        {"password.png", lineIcon(64, passwordIcon)},
        {"login.png", lineIcon(64, loginIcon)},
        {"group.png", lineIcon(64, groupIcon)},
        {"proxy.png", lineIcon(64, proxyIcon)},
        {"download.png", lineIcon(64, downloadIcon)},
        {"help.png", lineIcon(64, helpIcon)},
        {"support.png", lineIcon(64, supportIcon)},
        {"settings.png", lineIcon(64, settingsIcon)},
        {"sale.png", sale(360, 120)},
        {"coupon_bg.png", couponCard(900, 641)},
    };
    // By now the whole table has been drawn and is held in memory; the loop only writes it out.
    for (const auto& [name, image] : pictures) {
        ok = save(image, out.filePath(QLatin1String(name))) && ok;
    }
    // The exit code is 0 when everything was written, 1 when at least one file failed, and 2 for
    // wrong arguments.
    return ok ? 0 : 1;
}
