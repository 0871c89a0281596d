// The icon font made by scripts/make_icon_font.py, as packaged in the app's
// resources: QML asks for the family "CustomIcons" and code point U+E800.
#include <QFontDatabase>
#include <QImage>
#include <QPainter>
#include <QRawFont>
#include <QTest>

namespace {
const QChar crown(0xE800);
const QChar refresh(0xE801);
const QChar missing(0xE802);

QFont iconFont()
{
    QFont font(QStringLiteral("CustomIcons"));
    font.setPixelSize(25);
    return font;
}

// The bounds of the pixels that drawing the character paints.
QRect inked(QChar character)
{
    QImage image(40, 40, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setFont(iconFont());
    p.setPen(Qt::white);
    p.drawText(image.rect(), Qt::AlignCenter, QString(character));
    p.end();
    QRect bounds;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(image.pixel(x, y)) > 128) {
                bounds |= QRect(x, y, 1, 1);
            }
        }
    }
    return bounds;
}
} // namespace

class TestIconFont : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        const int id = QFontDatabase::addApplicationFont(QStringLiteral(":/assets/fonts/CustomIcons.ttf"));
        QVERIFY(id >= 0);
        QCOMPARE(QFontDatabase::applicationFontFamilies(id), QStringList{QStringLiteral("CustomIcons")});
    }

    void crownGlyph()
    {
        const QRawFont raw = QRawFont::fromFont(iconFont());
        QCOMPARE(raw.familyName(), QStringLiteral("CustomIcons"));
        QVERIFY(raw.supportsCharacter(crown));
        QVERIFY(!raw.supportsCharacter(missing));
        const quint32 crownGlyph = raw.glyphIndexesForString(QString(crown)).value(0);
        QVERIFY(crownGlyph != 0);
        QVERIFY(raw.glyphIndexesForString(QString(missing)).value(0) != crownGlyph);

        // A crown is wider than tall, unlike a missing-glyph box or a letter.
        const QRect drawn = inked(crown);
        QVERIFY2(drawn.width() >= 15 && drawn.width() > drawn.height(),
                 qPrintable(QStringLiteral("inked %1x%2").arg(drawn.width()).arg(drawn.height())));
        const QRect other = inked(missing);
        QVERIFY(other.isEmpty() || other.width() <= other.height());
    }

    // The welcome page shows the logo 100 px across with corners of radius
    // 10: the picture (200 px) carries them, radius 20.
    void logoHasRoundedCorners()
    {
        const QImage logo(QStringLiteral(":/assets/images/logo.png"));
        QCOMPARE(logo.size(), QSize(200, 200));
        for (const QPoint corner : {QPoint(2, 2), QPoint(197, 2), QPoint(2, 197), QPoint(197, 197)}) {
            QCOMPARE(qAlpha(logo.pixel(corner)), 0);
        }
        for (const QPoint inside : {QPoint(100, 1), QPoint(1, 100), QPoint(20, 20), QPoint(179, 179)}) {
            QCOMPARE(qAlpha(logo.pixel(inside)), 255);
        }
    }

    void refreshGlyph()
    {
        const QRawFont raw = QRawFont::fromFont(iconFont());
        QVERIFY(raw.supportsCharacter(refresh));
        const quint32 glyph = raw.glyphIndexesForString(QString(refresh)).value(0);
        QVERIFY(glyph != 0 && glyph != raw.glyphIndexesForString(QString(crown)).value(0));
        // A ring: about as wide as tall, and inked.
        const QRect drawn = inked(refresh);
        QVERIFY2(drawn.width() >= 12 && qAbs(drawn.width() - drawn.height()) <= drawn.width() / 4,
                 qPrintable(QStringLiteral("inked %1x%2").arg(drawn.width()).arg(drawn.height())));
    }
};

QTEST_MAIN(TestIconFont)
#include "tst_icon_font.moc"
