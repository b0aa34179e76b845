// The view's arithmetic against the cases the program's behaviour is fixed by.

#include "engine/engine.h"
#include "view/overlays.h"
#include "view/view_math.h"

#include <QTest>

#include <cmath>

// Checks the arithmetic behind the page view: rounding, percent labels, fitted scales, zoom steps,
// highlight rectangles and the limit on render size. Qt Test pairs each slot with the one of the
// same name ending in _data, runs the _data slot first to fill a table, then calls the test slot
// once per row. QFETCH finds a column by name and type, so both slots of a pair have to agree on
// these. The rows share no state, which lets a single row be run alone.
class ViewMathTest : public QObject
{
    Q_OBJECT

private slots:
    void rounds_half_to_even_data();
    void rounds_half_to_even();
    void rounds_to_hundredths_data();
    void rounds_to_hundredths();
    void writes_percent_text_data();
    void writes_percent_text();
    void fits_scales_data();
    void fits_scales();
    void clamps_fitted_scale_data();
    void clamps_fitted_scale();
    void steps_zoom_data();
    void steps_zoom();
    // Has no _data slot because each step starts from the result of the one before, which separate
    // rows could not express.
    void steps_zoom_to_the_limits();
    void rounds_highlight_data();
    void rounds_highlight();
    void bounds_render_size_data();
    void bounds_render_size();
};

void ViewMathTest::rounds_half_to_even_data()
{
    QTest::addColumn<double>("value");
    // Qt Test checks the type of each streamed value against its column, hence the LL suffixes
    // below: a plain int would not match qlonglong.
    QTest::addColumn<qlonglong>("expected");
    QTest::newRow("2.5 goes down to even") << 2.5 << 2LL;
    QTest::newRow("3.5 goes up to even") << 3.5 << 4LL;
    QTest::newRow("62.5 (label of 0.625)") << 62.5 << 62LL;
    QTest::newRow("87.5 (label of 0.875)") << 87.5 << 88LL;
    QTest::newRow("0.5") << 0.5 << 0LL;
    QTest::newRow("-2.5") << -2.5 << -2LL;
    QTest::newRow("-3.5") << -3.5 << -4LL;
    // Only exact halves go to even. This value and the next are near a half but not on it, so both
    // go to their nearest integer, 3.
    QTest::newRow("just above a half") << 2.5000000001 << 3LL;
    QTest::newRow("just below a half") << 3.4999999999 << 3LL;
}

void ViewMathTest::rounds_half_to_even()
{
    QFETCH(double, value);
    QFETCH(qlonglong, expected);
    QCOMPARE(round_half_even(value), expected);
}

void ViewMathTest::rounds_to_hundredths_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<double>("expected");
    // Eighths are exact in binary, so these four are true ties: 12.5, 37.5, 62.5 and 87.5
    // hundredths go to 12, 38, 62 and 88.
    QTest::newRow("0.125 tie to even 0.12") << 0.125 << 0.12;
    QTest::newRow("0.375 tie to even 0.38") << 0.375 << 0.38;
    QTest::newRow("0.625 tie to even 0.62") << 0.625 << 0.62;
    QTest::newRow("0.875 tie to even 0.88") << 0.875 << 0.88;
    // The double of 2.675 lies just below the tie; a product rounded in
    // double precision (267.5) would wrongly give 2.68.
    QTest::newRow("2.675 stored below the tie") << 2.675 << 2.67;
    // 1.005 lies just below its tie as well; 0.025 just above, where ties to
    // even on the rounded product (2.5) would give 0.02.
    QTest::newRow("1.005 stored below the tie") << 1.005 << 1.0;
    QTest::newRow("0.025 stored above the tie") << 0.025 << 0.03;
    QTest::newRow("0.8874") << 0.8874 << 0.89;
    QTest::newRow("already hundredths") << 1.25 << 1.25;
    QTest::newRow("4.0") << 4.0 << 4.0;
}

void ViewMathTest::rounds_to_hundredths()
{
    QFETCH(double, value);
    QFETCH(double, expected);
    // Exact: the result must be the double nearest to the decimal.
    QCOMPARE(round_to_hundredths(value), expected);
}

void ViewMathTest::writes_percent_text_data()
{
    QTest::addColumn<double>("scale");
    QTest::addColumn<QString>("expected");
    QTest::newRow("1.0") << 1.0 << "100%";
    QTest::newRow("0.625") << 0.625 << "62%";
    QTest::newRow("0.875") << 0.875 << "88%";
    // 1.14 has no exact double, so the label must come from rounding the percentage; cutting off
    // its fraction could give 113%.
    QTest::newRow("1.14") << 1.14 << "114%";
    QTest::newRow("4.0") << 4.0 << "400%";
    // The label takes the scale as given: 60 reads 6000% even though clamp_fit_scale would bring
    // it down to 4.0.
    QTest::newRow("60 before the clamp") << 60.0 << "6000%";
    QTest::newRow("0.05 before the clamp") << 0.05 << "5%";
    QTest::newRow("0.6374") << 0.6374 << "64%";
    QTest::newRow("negative width-mode scale") << -0.02 << "-2%";
}

void ViewMathTest::writes_percent_text()
{
    QFETCH(double, scale);
    QFETCH(QString, expected);
    QCOMPARE(percent_text(scale), expected);
}

void ViewMathTest::fits_scales_data()
{
    QTest::addColumn<bool>("width_mode");
    QTest::addColumn<double>("pw");
    QTest::addColumn<double>("ph");
    QTest::addColumn<int>("vw");
    QTest::addColumn<int>("vh");
    QTest::addColumn<int>("sb");
    QTest::addColumn<double>("expected");
    // Available area is the viewport less 4 pixels: 700 × 600 here.
    QTest::newRow("page: width binds") << false << 350.0 << 100.0 << 704 << 604 << 14 << 2.0;
    // The smaller quotient wins: 700 / 100 is 7 but 600 / 1200 is 0.5, so the whole page stays
    // visible.
    QTest::newRow("page: height binds") << false << 100.0 << 1200.0 << 704 << 604 << 14 << 0.5;
    QTest::newRow("page: tall page gets no bar correction") << false << 700.0 << 1200.0 << 704 << 604 << 14 << 0.5;
    // At 700 / 350 = 2 the page is 600 high, just the available height, so no room is taken off
    // for the scroll bar.
    QTest::newRow("width: fits in height") << true << 350.0 << 300.0 << 704 << 604 << 14 << 2.0;
    QTest::newRow("width: exactly as tall as the area, not narrowed")
        << true << 700.0 << 600.0 << 704 << 604 << 14 << 1.0;
    // At scale 1 the page is 600.001 high, over the 600 available, so the 14 pixel bar comes off
    // the width: (700 - 14) / 700 = 0.98.
    QTest::newRow("width: taller by a hair, narrowed by the bar")
        << true << 700.0 << 600.001 << 704 << 604 << 14 << 686.0 / 700.0;
    QTest::newRow("width: tall page narrowed by the bar") << true << 612.0 << 792.0 << 704 << 604 << 14 << 686.0 / 612.0;
    // 2 - 4 and 3 - 4 are negative, so both sides are raised to 1, and 1 / 10 gives 0.1.
    QTest::newRow("tiny viewport keeps at least 1 pixel") << false << 10.0 << 10.0 << 2 << 3 << 14 << 0.1;
    // The raised width of 1 gives scale 0.1 and a page 10 high, over the height of 1. Taking off
    // the bar leaves 1 - 14 = -13, and -13 / 10 is -1.3; the result is left negative for
    // clamp_fit_scale to deal with.
    QTest::newRow("width: tiny viewport, bar wider than the area") << true << 10.0 << 100.0 << 2 << 3 << 14 << -1.3;
}

void ViewMathTest::fits_scales()
{
    QFETCH(bool, width_mode);
    QFETCH(double, pw);
    QFETCH(double, ph);
    QFETCH(int, vw);
    QFETCH(int, vh);
    QFETCH(int, sb);
    QFETCH(double, expected);
    // Page mode takes no bar width, so sb has no effect on those rows.
    const double scale = width_mode ? fit_width_scale(pw, ph, vw, vh, sb) : fit_page_scale(pw, ph, vw, vh);
    // QCOMPARE on doubles allows a tiny relative difference, so a quotient such as 686 / 612 need
    // not match to the last bit.
    QCOMPARE(scale, expected);
}

void ViewMathTest::clamps_fitted_scale_data()
{
    QTest::addColumn<double>("scale");
    QTest::addColumn<double>("expected");
    QTest::newRow("60 drawn at 4.0") << 60.0 << 4.0;
    QTest::newRow("0.05 drawn at 0.1") << 0.05 << 0.1;
    // -1.3 is what the tiny viewport row of fits_scales_data yields, so the two functions work in
    // sequence.
    QTest::newRow("negative drawn at 0.1") << -1.3 << 0.1;
    QTest::newRow("inside stays") << 0.6374 << 0.6374;
    QTest::newRow("4.0 stays") << 4.0 << 4.0;
    QTest::newRow("0.1 stays") << 0.1 << 0.1;
}

void ViewMathTest::clamps_fitted_scale()
{
    QFETCH(double, scale);
    QFETCH(double, expected);
    QCOMPARE(clamp_fit_scale(scale), expected);
}

void ViewMathTest::steps_zoom_data()
{
    QTest::addColumn<double>("base");
    QTest::addColumn<double>("delta");
    QTest::addColumn<double>("expected");
    QTest::newRow("fitted 0.6374 + 0.25 gives 0.89") << 0.6374 << 0.25 << 0.89;
    QTest::newRow("fitted 0.375 + 0.25 gives 0.62 (tie to even)") << 0.375 << 0.25 << 0.62;
    // Steps have a floor of 0.25, while fitted scales may go down to 0.1. Zooming out from a page
    // fitted at 0.1 therefore enlarges it.
    QTest::newRow("0.1 - 0.25 is clamped up to 0.25") << 0.1 << -0.25 << 0.25;
    QTest::newRow("4.0 + 0.25 stays at 4.0") << 4.0 << 0.25 << 4.0;
    QTest::newRow("4.0 - 0.25 gives 3.75") << 4.0 << -0.25 << 3.75;
    QTest::newRow("0.25 - 0.25 stays at 0.25") << 0.25 << -0.25 << 0.25;
    QTest::newRow("1.0 + 0.25") << 1.0 << 0.25 << 1.25;
    // The clamp comes before the rounding: 3.999 + 0.25 is 4.0, not 4.25.
    QTest::newRow("clamped before rounding") << 3.999 << 0.25 << 4.0;
    QTest::newRow("2.425 + 0.25 (2.675 below the tie)") << 2.425 << 0.25 << 2.67;
}

void ViewMathTest::steps_zoom()
{
    QFETCH(double, base);
    QFETCH(double, delta);
    QFETCH(double, expected);
    QCOMPARE(zoom_step(base, delta), expected);
}

void ViewMathTest::steps_zoom_to_the_limits()
{
    QList<double> in;
    double zoom = 1.0;
    // Twelve quarter steps lead from 1.0 to 4.0. Quarters are exact in binary and whole
    // hundredths, so rounding adds no drift.
    for (int i = 0; i < 12; ++i)
        in << (zoom = zoom_step(zoom, 0.25));
    QCOMPARE(in, (QList<double>{1.25, 1.5, 1.75, 2.0, 2.25, 2.5, 2.75, 3.0, 3.25, 3.5, 3.75, 4.0}));
    QCOMPARE(zoom_step(zoom, 0.25), 4.0);

    QList<double> out;
    zoom = 1.0;
    for (int i = 0; i < 3; ++i)
        out << (zoom = zoom_step(zoom, -0.25));
    QCOMPARE(out, (QList<double>{0.75, 0.5, 0.25}));
    QCOMPARE(zoom_step(zoom, -0.25), 0.25);
}

void ViewMathTest::rounds_highlight_data()
{
    QTest::addColumn<QRectF>("rect");
    QTest::addColumn<double>("scale");
    QTest::addColumn<QRect>("expected");
    QTest::newRow("whole points") << QRectF(10, 20, 30, 40) << 1.0 << QRect(10, 20, 30, 40);
    // Width and height are rounded by themselves, not derived from rounded edges: 4.5 becomes 4,
    // whereas edges at 2 and 7 would give 5.
    QTest::newRow("halves to even") << QRectF(2.5, 3.5, 4.5, 5.5) << 1.0 << QRect(2, 4, 4, 6);
    QTest::newRow("scaled") << QRectF(10.25, 10.25, 5, 5) << 2.0 << QRect(20, 20, 10, 10);
    // 0.2 and 0.4 round to 0, and the minimum of 1 keeps the hit visible.
    QTest::newRow("thin hit is 1 pixel") << QRectF(50, 60, 0.2, 0.4) << 1.0 << QRect(50, 60, 1, 1);
    QTest::newRow("empty hit is 1 pixel") << QRectF(50, 60, 0, 0) << 0.1 << QRect(5, 6, 1, 1);
}

void ViewMathTest::rounds_highlight()
{
    QFETCH(QRectF, rect);
    QFETCH(double, scale);
    QFETCH(QRect, expected);
    QCOMPARE(highlight_rect(rect, scale), expected);
}

void ViewMathTest::bounds_render_size_data()
{
    QTest::addColumn<double>("width");
    QTest::addColumn<double>("height");
    QTest::addColumn<double>("scale");
    QTest::addColumn<bool>("fits");
    QTest::newRow("A0 portrait at 400%") << 2383.94 << 3370.39 << 4.0 << true;
    QTest::newRow("A0 landscape at 400%") << 3370.39 << 2383.94 << 4.0 << true;
    // About 13482 × 19072 pixels, some 257 million, against a budget of 16384 × 16384 =
    // 268,435,456.
    QTest::newRow("ISO 2A0 at 400%") << 3370.39 << 4767.87 << 4.0 << true;
    QTest::newRow("Arch E at 400%") << 2592.0 << 3456.0 << 4.0 << true;
    QTest::newRow("Letter at 400%") << 612.0 << 792.0 << 4.0 << true;
    QTest::newRow("exactly the budget") << 16384.0 << 16384.0 << 1.0 << true;
    QTest::newRow("one row over the budget") << 16384.0 << 16385.0 << 1.0 << false;
    QTest::newRow("widest side") << 32767.0 << 1.0 << 1.0 << true;
    // Only 32768 pixels in total, so it is the limit on a side that rejects it, not the budget.
    QTest::newRow("side over 32767") << 32768.0 << 1.0 << 1.0 << false;
    // 14400 × 1.13 = 16272 a side, about 264.8 million pixels; at 1.14 it is 16416 a side and
    // about 269.5 million, just over.
    QTest::newRow("hostile 14400 pt at 113%") << 14400.0 << 14400.0 << 1.13 << true;
    QTest::newRow("hostile 14400 pt at 114%") << 14400.0 << 14400.0 << 1.14 << false;
    QTest::newRow("hostile 14400 pt at 400%") << 14400.0 << 14400.0 << 4.0 << false;
    QTest::newRow("hostile 14400 pt at 200%: sides fit, pixels do not") << 14400.0 << 14400.0 << 2.0 << false;
    QTest::newRow("zero width") << 0.0 << 100.0 << 1.0 << false;
    QTest::newRow("scale 0") << 100.0 << 100.0 << 0.0 << false;
    // Comparisons with NaN are false, so a test that only looks for sizes too large would let it
    // through.
    QTest::newRow("scale NaN") << 100.0 << 100.0 << std::nan("") << false;
}

void ViewMathTest::bounds_render_size()
{
    QFETCH(double, width);
    QFETCH(double, height);
    QFETCH(double, scale);
    QFETCH(bool, fits);
    QCOMPARE(engine::render_fits(width, height, scale), fits);
}

// The guiless main creates a QCoreApplication, so the test needs no display, but no widget can be
// created in it.
QTEST_GUILESS_MAIN(ViewMathTest)
#include "tst_view_math.moc"
