// Draws the development service's banner pictures (2:1, 900 x 450) into the
// folder given as the only argument. Run under QT_QPA_PLATFORM=offscreen.
#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <cstdio>

namespace {
// The gradient runs from one colour to the other across the picture. The ink colours the text, the
// button and, thinned, the motif; the button's caption takes the gradient's first colour.
struct Banner {
    const char* file;
    QColor from;
    QColor to;
    QColor ink;
    const char* title;
    const char* subtitle;
    int motif; // 0 rising bars, 1 linked circles, 2 question mark
};

void drawMotif(QPainter& p, int motif, const QColor& ink)
{
    // Changes the painter's pen, brush and font without restoring them, so draw() sets its own
    // afterwards.
    p.setPen(Qt::NoPen);
    QColor soft = ink;
    soft.setAlphaF(0.18);
    p.setBrush(soft);
    switch (motif) {
    case 0:
        for (int i = 0; i < 5; ++i) {
            // The top rises by as much as the height grows, so the bars share a bottom edge at
            // 390: the first spans 330 to 390, the last 150 to 390.
            p.drawRoundedRect(QRectF(600 + i * 52, 330 - i * 45, 36, 60 + i * 45), 8, 8);
        }
        break;
    case 1:
        for (int i = 0; i < 3; ++i) {
            // Centres lie at (640, 230), (720, 300) and (800, 230), about 106 apart with a radius
            // of 70, so neighbours overlap and the translucent ink is denser where they cross.
            p.drawEllipse(QPointF(640 + i * 80, 230 + (i % 2) * 70), 70, 70);
        }
        break;
    default: {
        QFont f(QStringLiteral("Noto Sans CJK SC"));
        f.setPixelSize(360);
        f.setBold(true);
        p.setFont(f);
        // Text is drawn with the pen, not the brush, so the pale colour has to be set again here.
        p.setPen(soft);
        p.drawText(QRectF(560, 20, 320, 420), Qt::AlignCenter, QStringLiteral("?"));
        break;
    }
    }
}

void draw(const Banner& b, const QDir& out)
{
    QImage image(900, 450, QImage::Format_ARGB32_Premultiplied);
    // The area outside the rounded frame is never painted, so this fill leaves the corners
    // transparent in the PNG.
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient gradient(0, 0, 900, 450);
    gradient.setColorAt(0, b.from);
    gradient.setColorAt(1, b.to);
    QPainterPath frame;
    frame.addRoundedRect(QRectF(0, 0, 900, 450), 24, 24);
    p.fillPath(frame, gradient);
    drawMotif(p, b.motif, b.ink);

    QFont title(QStringLiteral("Noto Sans CJK SC"));
    title.setPixelSize(76);
    title.setBold(true);
    p.setFont(title);
    p.setPen(b.ink);
    p.drawText(QRectF(60, 110, 560, 110), Qt::AlignLeft | Qt::AlignVCenter, QString::fromUtf8(b.title));
    QFont subtitle(QStringLiteral("Noto Sans CJK SC"));
    subtitle.setPixelSize(36);
    p.setFont(subtitle);
    p.drawText(QRectF(62, 230, 560, 60), Qt::AlignLeft | Qt::AlignVCenter, QString::fromUtf8(b.subtitle));
    p.setBrush(b.ink);
    p.setPen(Qt::NoPen);
    // The radius is half the height of 56, which makes both ends of the button semicircles.
    p.drawRoundedRect(QRectF(62, 320, 190, 56), 28, 28);
    p.setPen(b.from);
    p.setFont(subtitle);
    p.drawText(QRectF(62, 320, 190, 56), Qt::AlignCenter, QStringLiteral("去看看"));
    p.end();
    const QString path = out.filePath(QString::fromLatin1(b.file));
    if (!image.save(path, "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    }
}
} // namespace

int main(int argc, char* argv[])
{
    // Qt needs the application object before text can be drawn. It also removes the options it
    // knows from argc, so the count below sees what remains.
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_DIR\n", argv[0]);
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    const Banner banners[] = {
        {"ad-plans.png", QColor(0xFD, 0xD9, 0x04), QColor(0xF5, 0x9E, 0x0B), QColor(0x26, 0x20, 0x22),
         "会员限时优惠", "季度会员立减，全部节点畅享", 0},
        {"ad-invite.png", QColor(0xFF, 0x86, 0x68), QColor(0xC2, 0x41, 0x5C), QColor(0xFF, 0xFF, 0xFF),
         "邀请好友", "每邀请一位好友，奖励 1 天会员", 1},
        {"ad-help.png", QColor(0x3A, 0x31, 0x35), QColor(0x26, 0x20, 0x22), QColor(0xFD, 0xD9, 0x04),
         "新手指南", "三步连接，常见问题一看就懂", 2},
    };
    for (const Banner& b : banners) {
        draw(b, out);
    }
    return 0;
}
