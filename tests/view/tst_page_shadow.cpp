// The page's shadow, drawn from an image made once, against the drop-shadow
// effect drawing it on every repaint: the same pixels around pages of every
// size, the same over a partial repaint, and made once per size.

#include "view/page_shadow.h"

#include <QPainter>
#include <QPalette>
#include <QWidget>
#include <QtTest>

#include "reference_page.h"

namespace {

qreal area_ratio()
{
    QWidget probe;
    return probe.devicePixelRatio();
}

// An opaque white page that paints itself, as the page view does.
class WhitePage : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), Qt::white);
    }
};

// The page area's colour, with the shadow painted from the kept image when
// it has one.
class Area : public QWidget
{
public:
    PageShadow *shadow = nullptr;
    QWidget *page = nullptr;

protected:
    void paintEvent(QPaintEvent *) override
    {
        if (!shadow)
            return;
        QPainter painter(this);
        shadow->paint(painter, page->geometry(), painter.device()->devicePixelRatio());
    }
};

// A white page of `size` on the page area, 20 pixels in, its shadow drawn by
// the effect or by PageShadow.
struct Stage
{
    Area area;
    QWidget *page = new WhitePage(&area);
    PageShadow shadow;

    Stage(QSize size, bool effect)
    {
        area.resize(size + QSize(40, 40));
        QPalette palette = area.palette();
        palette.setColor(QPalette::Window, QColor(QStringLiteral("#EEECE8")));
        area.setPalette(palette);
        area.setAutoFillBackground(true);
        page->setGeometry(QRect(QPoint(20, 20), size));
        area.page = page;
        if (effect)
            page->setGraphicsEffect(PageShadow::reference_effect());
        else
            area.shadow = &shadow;
    }

    QImage shot(const QRegion &region = QRegion())
    {
        // At the screen's device pixel ratio (QT_SCALE_FACTOR in the runs
        // at 1.5 and 2).
        const qreal ratio = area.devicePixelRatio();
        QImage out((QSizeF(area.size()) * ratio).toSize(), QImage::Format_RGB32);
        out.setDevicePixelRatio(ratio);
        out.fill(Qt::black);
        area.render(&out, QPoint(), region);
        return out;
    }
};

} // namespace

class TestPageShadow : public QObject
{
    Q_OBJECT

private slots:
    void same_pixels_as_the_effect_data();
    void same_pixels_as_the_effect();
    void partial_repaint_draws_the_same();
};

void TestPageShadow::same_pixels_as_the_effect_data()
{
    QTest::addColumn<QSize>("size");
    QTest::newRow("small page") << QSize(120, 90);
    QTest::newRow("letter at 100 %") << QSize(612, 792);
    QTest::newRow("odd sides past the probe") << QSize(893, 1263);
    QTest::newRow("one side past the probe") << QSize(300, 2000);
    QTest::newRow("just past the probe") << QSize(513, 514);
    QTest::newRow("poster at 150 %") << QSize(3576, 5055);
}

void TestPageShadow::same_pixels_as_the_effect()
{
    QFETCH(QSize, size);
    Stage effect(size, true);
    Stage ours(size, false);
    const QImage expected = effect.shot();
    const QImage shown = ours.shot();
    const reference::Difference d = reference::compare(shown, expected);
    // Exact at ratio 1, and at any ratio for a page within the probe. Past
    // the probe, the extended edges differ from the effect's by at most one
    // level at ratio 2; at 1.5 the effect's own output for an odd size falls
    // between device pixels, and the extended edges differ by up to 15
    // levels (of an alpha-45 shadow) near the corners.
    const qreal ratio = area_ratio();
    const bool within = size.width() <= PageShadow::probe_side && size.height() <= PageShadow::probe_side;
    const int allowed = ratio == 1 || within ? 0 : ratio == 2 ? 1 : 15;
    if (allowed)
        qInfo("largest channel difference %d in %d pixels", d.largest_channel, d.pixels);
    QVERIFY2(d.largest_channel <= allowed, qPrintable(QStringLiteral("%1 pixels differ (first %2,%3, largest channel %4)")
                                           .arg(d.pixels)
                                           .arg(d.first.x())
                                           .arg(d.first.y())
                                           .arg(d.largest_channel)));
    // The shadow is really there: darker below the page than the area.
    QVERIFY(qGray(shown.pixel(int((20 + size.width() / 2) * ratio), int((20 + size.height() + 2) * ratio)))
            < qGray(shown.pixel(2, 2)) - 5);
    // Blurred once, and not again for another paint of the same size.
    QCOMPARE(ours.shadow.blurs(), 1);
    ours.shot();
    QCOMPARE(ours.shadow.blurs(), 1);
}

void TestPageShadow::partial_repaint_draws_the_same()
{
    const QSize size(700, 900);
    Stage effect(size, true);
    Stage ours(size, false);
    // Regions across the page's edges and corners, as a moved item dirties.
    const QRegion region = QRegion(10, 10, 60, 40) + QRegion(300, 905, 90, 30) + QRegion(715, 400, 20, 20)
                           + QRegion(200, 200, 50, 50);
    const QImage shown = ours.shot(region);
    const QImage expected = effect.shot(region);
    QCOMPARE(reference::compare(shown, expected).pixels, 0);
}

QTEST_MAIN(TestPageShadow)
#include "tst_page_shadow.moc"
