// The signature pad driven with real mouse events: strokes, the crop of its
// image, transparency, which buttons start and end a stroke, and clearing.

#include "annotations/signature_canvas.h"

#include <QApplication>
#include <cstdlib>
#include <QTest>
#include <QVBoxLayout>

using Stroke = SignatureCanvas::Stroke;

namespace {

// One step of a gesture on the pad, in the pad's own coordinates.
struct Step
{
    enum Kind { press, move, release } kind;
    QPoint pos;
    Qt::MouseButton button = Qt::LeftButton;
};

} // namespace

Q_DECLARE_METATYPE(QList<Step>)

class TestSignatureCanvas : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void crop_bounds_data();
    void crop_bounds();
    void background_is_fully_transparent();
    void stroke_in_progress_is_drawn_but_not_measured();
    void no_image_without_a_finished_stroke();
    void images_are_independent_of_later_drawing();
    void other_button_release_finishes_the_stroke();
    void other_buttons_start_nothing_data();
    void other_buttons_start_nothing();
    void clear_during_a_stroke();
    void paints_white_pad_with_border_and_ink();
    void a_click_leaves_a_dot_data();
    void a_click_leaves_a_dot();

private:
    // Sends the steps through the pad's window, as the window system would,
    // so that the pad keeps the pointer while a button is held.
    void run(const QList<Step> &steps);

    QWidget *host = nullptr;
    SignatureCanvas *pad = nullptr;
};

void TestSignatureCanvas::init()
{
    // The pad sits inside a host window, away from the window's corner, with
    // room around it for strokes that leave it.
    host = new QWidget;
    auto *layout = new QVBoxLayout(host);
    layout->setContentsMargins(30, 20, 130, 60);
    pad = new SignatureCanvas;
    layout->addWidget(pad);
    host->show();
    QVERIFY(QTest::qWaitForWindowExposed(host));
    QCOMPARE(pad->size(), QSize(240, 120));
}

void TestSignatureCanvas::cleanup()
{
    delete host;
    host = nullptr;
    pad = nullptr;
}

void TestSignatureCanvas::run(const QList<Step> &steps)
{
    QWindow *window = host->windowHandle();
    for (const Step &step : steps) {
        const QPoint at = pad->mapTo(host, step.pos);
        switch (step.kind) {
        case Step::press:
            QTest::mousePress(window, step.button, {}, at);
            break;
        case Step::move:
            QTest::mouseMove(window, at);
            break;
        case Step::release:
            QTest::mouseRelease(window, step.button, {}, at);
            break;
        }
    }
}

void TestSignatureCanvas::crop_bounds_data()
{
    QTest::addColumn<QList<Step>>("steps");
    QTest::addColumn<QRect>("crop");
    QTest::addColumn<Stroke>("first_stroke"); // checked when not empty

    QTest::newRow("horizontal line")
        << QList<Step>{{Step::press, {20, 60}}, {Step::move, {120, 60}}, {Step::release, {220, 60}}}
        << QRect(15, 55, 211, 11) << Stroke{};
    QTest::newRow("margin cut at the top-left edges")
        << QList<Step>{{Step::press, {0, 0}}, {Step::move, {50, 25}}, {Step::release, {100, 50}}}
        << QRect(0, 0, 106, 56) << Stroke{};
    QTest::newRow("dragged out of the pad")
        << QList<Step>{{Step::press, {100, 60}}, {Step::move, {200, 100}}, {Step::move, {300, 150}},
                       {Step::release, {300, 150}}}
        << QRect(95, 55, 145, 65) << Stroke{};
    QTest::newRow("click without movement")
        << QList<Step>{{Step::press, {50, 50}}, {Step::release, {50, 50}}} << QRect(45, 45, 11, 11)
        << Stroke{{50, 50}, {50, 50}};
    QTest::newRow("bottom-right pixel")
        << QList<Step>{{Step::press, {239, 119}}, {Step::release, {239, 119}}} << QRect(234, 114, 6, 6)
        << Stroke{{239, 119}, {239, 119}};
    QTest::newRow("two strokes together")
        << QList<Step>{{Step::press, {30, 40}}, {Step::release, {60, 40}}, {Step::press, {150, 90}},
                       {Step::release, {160, 95}}}
        << QRect(25, 35, 141, 66) << Stroke{};
}

void TestSignatureCanvas::crop_bounds()
{
    QFETCH(QList<Step>, steps);
    QFETCH(QRect, crop);
    QFETCH(Stroke, first_stroke);

    run(steps);
    QVERIFY(pad->active.isEmpty());
    QCOMPARE(signature_crop_rect(pad->strokes, pad->size()), crop);
    const std::optional<QImage> image = pad->signature_image();
    QVERIFY(image.has_value());
    QCOMPARE(image->size(), crop.size());
    QCOMPARE(image->format(), QImage::Format_ARGB32);

    // One finished stroke per press, from its press point to its release point.
    QList<QPoint> presses, releases;
    for (const Step &step : steps) {
        if (step.kind == Step::press)
            presses << step.pos;
        else if (step.kind == Step::release)
            releases << step.pos;
    }
    QCOMPARE(pad->strokes.size(), presses.size());
    for (qsizetype i = 0; i < pad->strokes.size(); ++i) {
        QVERIFY(pad->strokes[i].size() >= 2);
        QCOMPARE(pad->strokes[i].front(), presses[i]);
        QCOMPARE(pad->strokes[i].back(), releases[i]);
    }
    if (!first_stroke.isEmpty())
        QCOMPARE(pad->strokes.front(), first_stroke);
}

void TestSignatureCanvas::background_is_fully_transparent()
{
    run({{Step::press, {20, 60}}, {Step::move, {120, 60}}, {Step::release, {220, 60}}});
    const QImage image = *pad->signature_image();
    QCOMPARE(image.size(), QSize(211, 11));

    int inked = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            if (qAlpha(pixel) == 0)
                QCOMPARE(pixel, QRgb(0)); // all four channels 0
            else
                ++inked;
        }
    }
    QVERIFY(inked > 0);

    // The line lies on pad row 60, image row 5; its 2.5-point pen reaches two
    // rows to either side, never the rows at the image's edges.
    for (int x = 0; x < image.width(); ++x) {
        for (int y : {0, 1, 9, 10})
            QCOMPARE(image.pixel(x, y), QRgb(0));
    }
    // Ink in the middle of the line is the pen's colour, opaque.
    QCOMPARE(image.pixel(105, 4), QColor(QStringLiteral("#172554")).rgba());
    QCOMPARE(image.pixel(105, 5), QColor(QStringLiteral("#172554")).rgba());
    // Far from the line's ends nothing was painted.
    QCOMPARE(image.pixel(0, 5), QRgb(0));
    QCOMPARE(image.pixel(210, 5), QRgb(0));
}

void TestSignatureCanvas::stroke_in_progress_is_drawn_but_not_measured()
{
    run({{Step::press, {20, 60}}, {Step::release, {220, 60}}, {Step::press, {120, 10}}, {Step::move, {120, 110}}});
    QCOMPARE(pad->active.size(), 2);
    const QImage image = *pad->signature_image();
    // The bounds are those of the finished line alone ...
    QCOMPARE(image.size(), QSize(211, 11));
    // ... but the vertical stroke in progress crosses the image at pad x 120.
    QVERIFY(qAlpha(image.pixel(105, 0)) > 0);
    QVERIFY(qAlpha(image.pixel(105, 10)) > 0);
    QCOMPARE(image.pixel(50, 0), QRgb(0));
    run({{Step::release, {120, 110}}});
}

void TestSignatureCanvas::no_image_without_a_finished_stroke()
{
    QVERIFY(!pad->signature_image().has_value());
    run({{Step::press, {40, 40}}, {Step::move, {80, 60}}});
    QVERIFY(!pad->active.isEmpty());
    QVERIFY(!pad->signature_image().has_value());
    run({{Step::release, {90, 60}}});
    QVERIFY(pad->signature_image().has_value());
}

void TestSignatureCanvas::images_are_independent_of_later_drawing()
{
    run({{Step::press, {20, 60}}, {Step::release, {220, 60}}});
    const QImage first = *pad->signature_image();
    const QImage copy = first.copy();
    pad->clear();
    run({{Step::press, {10, 10}}, {Step::release, {30, 100}}});
    QCOMPARE(first, copy);
    QCOMPARE(pad->signature_image()->size(), QSize(31, 101));
}

void TestSignatureCanvas::other_button_release_finishes_the_stroke()
{
    QWindow *window = host->windowHandle();
    QTest::mousePress(window, Qt::LeftButton, {}, pad->mapTo(host, QPoint(10, 10)));
    QTest::mouseMove(window, pad->mapTo(host, QPoint(50, 50)));
    QTest::mousePress(window, Qt::RightButton, {}, pad->mapTo(host, QPoint(50, 50)));
    QTest::mouseRelease(window, Qt::RightButton, {}, pad->mapTo(host, QPoint(50, 50)));
    // The right button's press changed nothing; its release ended the stroke.
    const QList<Stroke> finished{Stroke{{10, 10}, {50, 50}, {50, 50}}};
    QCOMPARE(pad->strokes, finished);
    QVERIFY(pad->active.isEmpty());

    // The left button is still down: its moves and release add nothing.
    QTest::mouseMove(window, pad->mapTo(host, QPoint(100, 100)));
    QTest::mouseRelease(window, Qt::LeftButton, {}, pad->mapTo(host, QPoint(100, 100)));
    QCOMPARE(pad->strokes, finished);
    QVERIFY(pad->active.isEmpty());
}

void TestSignatureCanvas::other_buttons_start_nothing_data()
{
    QTest::addColumn<Qt::MouseButton>("button");
    QTest::newRow("right") << Qt::RightButton;
    QTest::newRow("middle") << Qt::MiddleButton;
}

void TestSignatureCanvas::other_buttons_start_nothing()
{
    QFETCH(Qt::MouseButton, button);
    run({{Step::press, {30, 30}, button}});
    QVERIFY(pad->active.isEmpty());
    run({{Step::move, {80, 80}}, {Step::release, {90, 90}, button}});
    QVERIFY(pad->active.isEmpty());
    QVERIFY(pad->strokes.isEmpty());
    QVERIFY(!pad->signature_image().has_value());
}

void TestSignatureCanvas::clear_during_a_stroke()
{
    run({{Step::press, {20, 20}}, {Step::release, {100, 100}}, {Step::press, {30, 90}}, {Step::move, {200, 30}}});
    QCOMPARE(pad->strokes.size(), 1);
    QCOMPARE(pad->active.size(), 2);

    pad->clear();
    QVERIFY(pad->strokes.isEmpty());
    QVERIFY(pad->active.isEmpty());
    const QImage shown = pad->grab().toImage();
    const QRgb white = qRgb(255, 255, 255);
    QCOMPARE(shown.pixel(120, 60), white);
    QCOMPARE(shown.pixel(65, 60), white); // where both strokes crossed
    QCOMPARE(shown.pixel(1, 60), QColor(QStringLiteral("#64748B")).rgb());

    // The release that follows ends no stroke: the one in progress is gone.
    run({{Step::move, {210, 40}}, {Step::release, {210, 40}}});
    QVERIFY(pad->strokes.isEmpty());
    QVERIFY(!pad->signature_image().has_value());
}

void TestSignatureCanvas::paints_white_pad_with_border_and_ink()
{
    run({{Step::press, {20, 60}}, {Step::release, {220, 60}}});
    const QImage shown = pad->grab().toImage();
    QCOMPARE(shown.size(), QSize(240, 120));
    const QRgb white = qRgb(255, 255, 255);
    const QRgb border = QColor(QStringLiteral("#64748B")).rgb();
    const QRgb ink = QColor(QStringLiteral("#172554")).rgb();

    // The border: a 2-pixel line centred on the rectangle (1, 1, 237 × 117).
    for (const QPoint &p : {QPoint(0, 30), QPoint(1, 30), QPoint(237, 30), QPoint(238, 30), QPoint(120, 0),
                            QPoint(120, 1), QPoint(120, 117), QPoint(120, 118)})
        QCOMPARE(shown.pixel(p), border);
    // Inside it, and in the column and row left outside it, the pad is white.
    for (const QPoint &p : {QPoint(2, 30), QPoint(236, 30), QPoint(239, 30), QPoint(120, 2), QPoint(120, 116),
                            QPoint(120, 119), QPoint(120, 30)})
        QCOMPARE(shown.pixel(p), white);
    QCOMPARE(shown.pixel(120, 59), ink);
    QCOMPARE(shown.pixel(120, 60), ink);
}

// A stroke that never leaves its pixel is a zero-length line, which Qt does
// not paint; it shows as a dot of the pen's width (2.5 px), on the pad and in
// the image, centred on the point.
void TestSignatureCanvas::a_click_leaves_a_dot_data()
{
    QTest::addColumn<QList<Step>>("steps");
    QTest::addColumn<QPoint>("at");
    QTest::newRow("click") << QList<Step>{{Step::press, {50, 50}}, {Step::release, {50, 50}}} << QPoint(50, 50);
    QTest::newRow("moved away and back")
        << QList<Step>{{Step::press, {120, 60}}, {Step::move, {120, 60}}, {Step::release, {120, 60}}}
        << QPoint(120, 60);
    QTest::newRow("click on the bottom-right pixel")
        << QList<Step>{{Step::press, {239, 119}}, {Step::release, {239, 119}}} << QPoint(239, 119);
}

void TestSignatureCanvas::a_click_leaves_a_dot()
{
    QFETCH(QList<Step>, steps);
    QFETCH(QPoint, at);

    run(steps);
    QCOMPARE(pad->strokes.size(), 1);
    const std::optional<QImage> image = pad->signature_image();
    QVERIFY(image.has_value());
    const QPoint origin = signature_crop_rect(pad->strokes, pad->size()).topLeft();

    int inked = 0;
    for (int y = 0; y < image->height(); ++y) {
        for (int x = 0; x < image->width(); ++x) {
            if (qAlpha(image->pixel(x, y)) == 0)
                continue;
            ++inked;
            // Within the pen's radius and a pixel of antialiasing.
            const QPoint d = QPoint(x, y) + origin - at;
            QVERIFY2(std::abs(d.x()) <= 2 && std::abs(d.y()) <= 2, qPrintable(QStringLiteral("ink at %1,%2").arg(x).arg(y)));
        }
    }
    QVERIFY2(inked >= 4, qPrintable(QString::number(inked)));
    QVERIFY(qAlpha(image->pixel(at - origin)) > 128);

    // The pad shows it too: dark ink where the point is, unless the border
    // covers it there.
    if (at.x() < 230 && at.y() < 110) {
        const QColor shown = pad->grab().toImage().pixelColor(at);
        QVERIFY2(shown.lightness() < 128, qPrintable(shown.name()));
    }
}

QTEST_MAIN(TestSignatureCanvas)
#include "tst_signature_canvas.moc"
