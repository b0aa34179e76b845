// The page at the screen's resolution: run once as it is and once each with
// QT_SCALE_FACTOR 1.5 and 2 (see tests/CMakeLists.txt). The page view keeps
// its logical size, scale and pointer mapping; its device pixels are MuPDF's
// render at render_scale × the ratio.

#include "reference_page.h"
#include "view_test_helpers.h"

#include "engine/engine.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

using namespace view_test;

namespace {

QByteArray fine_page()
{
    fixtures::Page page;
    page.width = 300;
    page.height = 360;
    page.texts << fixtures::Text{20, 40, 7, QStringLiteral("Small print shows the resolution")}
               << fixtures::Text{20, 300, 16, QStringLiteral("target")};
    page.raw_content = "0 0 0 RG 0.3 w 10 60 m 290 80 l S 0.8 0.1 0.1 rg 100 120 57.3 33.1 re f\n";
    return fixtures::make_pdf({page});
}

double expected_ratio()
{
    const QByteArray factor = qgetenv("QT_SCALE_FACTOR");
    return factor.isEmpty() ? 1.0 : factor.toDouble();
}

} // namespace

class TestDeviceRatio : public QObject
{
    Q_OBJECT

private slots:
    void page_at_device_resolution_data();
    void page_at_device_resolution();
    void pointer_maps_logical_pixels();
    void too_large_at_device_resolution_falls_back();
};

void TestDeviceRatio::page_at_device_resolution_data()
{
    QTest::addColumn<double>("zoom");
    QTest::addColumn<bool>("overlays");
    QTest::newRow("100 %") << 1.0 << false;
    QTest::newRow("75 %") << 0.75 << false;
    QTest::newRow("125 %, odd sizes") << 1.25 << false;
    QTest::newRow("100 % with a stamp and the search hit") << 1.0 << true;
    QTest::newRow("125 % with a stamp and the search hit") << 1.25 << true;
}

void TestDeviceRatio::page_at_device_resolution()
{
    QFETCH(double, zoom);
    QFETCH(bool, overlays);
    Harness h;
    const double ratio = expected_ratio();
    QCOMPARE(h.window.devicePixelRatio(), ratio);
    QVERIFY(h.open(h.write(QStringLiteral("fine.pdf"), fine_page())));
    h.window.view_selector->setCurrentIndex(2);
    h.window.zoom = zoom;
    h.window.render_page();
    if (overlays) {
        h.window.text_input->setText(QStringLiteral("Stamped"));
        h.window.add_text_button->click();
        h.window.find_input->setText(QStringLiteral("target"));
        h.window.find_button->click();
    }
    settle();

    // The state and the logical geometry are those of a render at zoom.
    QCOMPARE(h.window.render_scale, zoom);
    const auto page = h.window.document->load_page(0);
    const QSize logical = page->render(zoom).size();
    QCOMPARE(h.window.page_view->size(), logical);
    QCOMPARE(h.window.page_raster.image.devicePixelRatio(), ratio);

    // The shown pixels are MuPDF's at the device resolution.
    const QImage device = overlays ? reference::compose(h.window, ratio) : page->render(zoom * ratio);
    QCOMPARE(h.window.page_raster.image.size(), page->render(zoom * ratio).size());
    // (Through the page view's own painting: the offscreen screen is smaller
    // than the window at these ratios, so its grabs come cut.)
    const QImage screen = h.window.page_view->grab().toImage();
    QCOMPARE(screen.devicePixelRatio(), ratio);
    QVERIFY(!screen.isNull());
    const QSize common = screen.size().boundedTo(device.size());
    // All but at most the last device row and column, which a fractional
    // ratio can leave to the page view's white background.
    QVERIFY(common.width() >= device.width() - 1 && common.height() >= device.height() - 1);
    const QRect compared(QPoint(0, 0), common - QSize(ratio == 1 ? 0 : 1, ratio == 1 ? 0 : 1));
    const reference::Difference d = reference::compare(screen.copy(compared), device.copy(compared));
    QVERIFY2(d.pixels == 0, qPrintable(QStringLiteral("%1 device pixels differ, first at %2,%3, largest channel %4")
                                           .arg(d.pixels)
                                           .arg(d.first.x())
                                           .arg(d.first.y())
                                           .arg(d.largest_channel)));
}

void TestDeviceRatio::pointer_maps_logical_pixels()
{
    Harness h;
    QVERIFY(h.open(h.write(QStringLiteral("fine.pdf"), fine_page())));
    h.window.view_selector->setCurrentIndex(2);
    h.window.zoom = 1.5;
    h.window.render_page();
    h.window.text_input->setText(QStringLiteral("Drag"));
    h.window.add_text_button->click();
    settle();
    const TextItem before = h.window.text_items[0];
    const QPoint grab(int((before.x + 5) * 1.5), int((before.y - 4) * 1.5));
    QTest::mouseClick(h.window.page_view, Qt::LeftButton, {}, QPoint(2, 2));
    QCOMPARE(h.window.selected_text, -1);
    QTest::mousePress(h.window.page_view, Qt::LeftButton, {}, grab);
    QCOMPARE(h.window.selected_text, 0);
    QTest::mouseMove(h.window.page_view, grab + QPoint(30, -15));
    QTest::mouseRelease(h.window.page_view, Qt::LeftButton, {}, grab + QPoint(30, -15));
    QCOMPARE(h.window.text_items[0].x, before.x + 20);
    QCOMPARE(h.window.text_items[0].y, before.y - 10);
}

// 20000 × 2000 pixels at 200 % fit the render budget; twice as wide does not
// (sides of at most 32767), so at ratio 2 the page is drawn at ratio 1.
void TestDeviceRatio::too_large_at_device_resolution_falls_back()
{
    Harness h;
    QVERIFY(h.open(h.write_pages(QStringLiteral("banner.pdf"), {blank_page(10000, 1000)})));
    h.window.view_selector->setCurrentIndex(2);
    h.window.zoom = 2.0;
    h.window.render_page();
    settle();
    const double ratio = expected_ratio();
    QCOMPARE(h.window.render_scale, 2.0);
    QCOMPARE(h.window.page_view->size(), QSize(20000, 2000));
    QCOMPARE(h.window.page_raster.pixel_ratio, 20000 * ratio > engine::max_render_side ? 1.0 : ratio);
    QVERIFY(h.window.page_view->has_page());
}

QTEST_MAIN(TestDeviceRatio)
#include "tst_device_ratio.moc"
