// The stamp and signature arithmetic: width estimates, hit boxes, drag clamps
// and signature sizes, checked with exact figures.

#include "annotations/annotation_math.h"

#include <QTest>

// Runs the annotation functions on rows of figures worked out by hand, so a changed constant or
// rounding rule shows up as a named failing row. Qt Test pairs each test with the method of the
// same name ending in _data: that one declares the columns and fills the rows, then the test runs
// once per row and fetches the columns by name and type. Tests share nothing but constants and a
// small item builder, so their order does not matter. The macro registers TextItem with Qt's
// meta-type system so that whole items can be a column.
Q_DECLARE_METATYPE(TextItem)

class TestAnnotationMath : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test finds these slots by name through the meta-object. A _data slot whose name does not
    // match its test exactly is not run for it, and the test's QFETCH then finds no data.
    void code_points_data();
    void code_points();
    void stamp_text_keeps_only_drawable_characters_data();
    void stamp_text_keeps_only_drawable_characters();
    void stamp_start_data();
    void stamp_start();
    void stamp_hit_box_edges_data();
    void stamp_hit_box_edges();
    void signature_hit_box_edges_data();
    void signature_hit_box_edges();
    void stamp_drag_clamp_data();
    void stamp_drag_clamp();
    void signature_drag_clamp_data();
    void signature_drag_clamp();
    void placed_signature_data();
    void placed_signature();
    void resized_signature_data();
    void resized_signature();
    void slider_for_height_data();
    void slider_for_height();
};

namespace {

// Here x is the left end of the text and y its baseline, not a top-left corner; the hit box rows
// depend on that. Members not set here keep the defaults of TextItem.
TextItem stamp(const QString &text, int size, double x, double y)
{
    TextItem item;
    item.text = text;
    item.size = size;
    item.x = x;
    item.y = y;
    return item;
}

// Five characters outside the Basic Multilingual Plane: ten UTF-16 units.
const QString five_emoji = QString::fromUtf8("\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80"
                                             "\xF0\x9F\x98\x80");

} // namespace

// The count is of code points, not of QString::size(), which counts UTF-16 units: five_emoji has a
// size of 10 and must count as 5. The width estimates build on this figure.
void TestAnnotationMath::code_points_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("expected");
    QTest::newRow("ascii") << QStringLiteral("Hello") << 5;
    QTest::newRow("empty") << QString() << 0;
    QTest::newRow("accented letters are one each") << QString::fromUtf8("caf\xC3\xA9") << 4;
    QTest::newRow("surrogate pairs count once") << five_emoji << 5;
    // Four code points in five UTF-16 units. The space after the last escape also ends it: a
    // hexadecimal escape takes in every hex digit that follows, so a b directly after \x80 would
    // be read as part of it.
    QTest::newRow("mixed") << QString::fromUtf8("a\xF0\x9F\x98\x80 b") << 4;
}

void TestAnnotationMath::code_points()
{
    QFETCH(QString, text);
    QFETCH(int, expected);
    QCOMPARE(code_point_count(text), expected);
}

// The rows fix three treatments: line breaks turn into a space, undrawable code points vanish
// without leaving one, and white space at the ends is trimmed.
void TestAnnotationMath::stamp_text_keeps_only_drawable_characters_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("kept");
    // Builds a string from raw UTF-16 units, which lets a row hold lone surrogates that decoding
    // from UTF-8 would not produce. The length is passed explicitly, so a zero unit stays in the
    // string instead of ending it.
    const auto u = [](std::initializer_list<char16_t> units) { return QString(reinterpret_cast<const QChar *>(std::data(units)), qsizetype(units.size())); };
    QTest::newRow("plain text unchanged") << QStringLiteral("Approved") << QStringLiteral("Approved");
    QTest::newRow("outer white space trimmed") << QStringLiteral("  a b  ") << QStringLiteral("a b");
    QTest::newRow("tab kept inside") << QStringLiteral("a\tb") << QStringLiteral("a\tb");
    QTest::newRow("pasted LF becomes a space") << QStringLiteral("a\nb") << QStringLiteral("a b");
    // The pair counts as one break: replacing CR and LF separately would give two spaces here.
    QTest::newRow("CR LF is one space") << QStringLiteral("a\r\nb") << QStringLiteral("a b");
    QTest::newRow("lone CR, VT, FF each a space") << QStringLiteral("a\rb\vc\fd") << QStringLiteral("a b c d");
    QTest::newRow("NEL, line and paragraph separators are spaces")
        << u({'a', 0x85, 'b', 0x2028, 'c', 0x2029, 'd'}) << QStringLiteral("a b c d");
    QTest::newRow("trailing line break trimmed") << QStringLiteral("Approved\n") << QStringLiteral("Approved");
    QTest::newRow("NUL removed") << u({'a', 0x0, 'b'}) << QStringLiteral("ab");
    QTest::newRow("U+0001 and ESC removed") << u({0x1, 'a', 0x1B, 'b'}) << QStringLiteral("ab");
    // U+0080 and U+009F are the ends of the C1 range. U+0085 lies between them but is a line break
    // (NEL), so it has to be handled before the range is dropped, or the NEL row above would lose
    // its space.
    QTest::newRow("DEL and C1 removed") << u({'a', 0x7F, 0x80, 0x9F, 'b'}) << QStringLiteral("ab");
    QTest::newRow("U+FFFE and U+FFFF removed") << u({'a', 0xFFFE, 'b', 0xFFFF}) << QStringLiteral("ab");
    QTest::newRow("U+FDD0 removed") << u({0xFDD0, 'a'}) << QStringLiteral("a");
    // 0xD83F 0xDFFF is a well-formed pair: 0x10000 + 0x3F × 0x400 + 0x3FF = 0x1FFFF. Looking at
    // single units would let it through; the test for noncharacters has to see the decoded code
    // point.
    QTest::newRow("plane noncharacter U+1FFFF removed") << u({'a', 0xD83F, 0xDFFF, 'b'}) << QStringLiteral("ab");
    QTest::newRow("lone high surrogate removed") << u({'a', 0xD83D, 'b'}) << QStringLiteral("ab");
    QTest::newRow("lone low surrogate removed") << u({'a', 0xDE00}) << QStringLiteral("a");
    QTest::newRow("surrogate pair kept") << five_emoji << five_emoji;
    // U+FFFD, the replacement character, sits right below the two removed noncharacters U+FFFE and
    // U+FFFF, so this row guards the edge of that range.
    QTest::newRow("accents and U+FFFD kept") << u({0xE9, 0xFFFD}) << u({0xE9, 0xFFFD});
    // The line break stands between two characters that are removed. Trimming before the removal
    // would leave its space behind, so the trim has to see the text after it. QCOMPARE treats a
    // null and an empty QString as equal.
    QTest::newRow("only control characters leave nothing") << u({0x1, '\n', 0xFFFF}) << QString();
}

void TestAnnotationMath::stamp_text_keeps_only_drawable_characters()
{
    QFETCH(QString, typed);
    QFETCH(QString, kept);
    QCOMPARE(stamp_text(typed), kept);
}

// The figures follow from max(8, (page width - n × size × 0.55) / 2). For the first row the text
// is 5 × 16 × 0.55 = 44 wide, and (612 - 44) / 2 = 284.
void TestAnnotationMath::stamp_start_data()
{
    QTest::addColumn<int>("n");
    QTest::addColumn<int>("size");
    QTest::addColumn<double>("page_width");
    QTest::addColumn<double>("expected");
    QTest::newRow("five characters at 16 centred on 612") << 5 << 16 << 612.0 << 284.0;
    // 80 × 16 × 0.55 = 704 is wider than the page, so centring would start at -46; the left margin
    // of 8 wins and the text runs off the right side.
    QTest::newRow("80 characters held 8 from the left") << 80 << 16 << 612.0 << 8.0;
    QTest::newRow("just above the margin") << 10 << 20 << 130.0 << 10.0;
    // The width is 110 and (126 - 110) / 2 = 8, where centring and margin meet; the row above, 4
    // points wider, gives 10 and shows that the margin is not applied too early.
    QTest::newRow("exactly at the margin") << 10 << 20 << 126.0 << 8.0;
    QTest::newRow("one character at 48") << 1 << 48 << 200.0 << 86.8;
}

void TestAnnotationMath::stamp_start()
{
    QFETCH(int, n);
    QFETCH(int, size);
    QFETCH(double, page_width);
    QFETCH(double, expected);
    // For doubles QCOMPARE allows a tiny relative difference, so 86.8 need not match to the last
    // bit. An expected 0 leaves no such room: the result has to be exactly 0.
    QCOMPARE(stamp_start_x(n, size, page_width), expected);
}

// Points on an edge count as hits, so each edge is tried exactly and 0.01 beyond. The box runs
// from x - 5 to x + width + 5, where width is n × size × 0.65 but at least 20, and from y - size -
// 5 down to 6 below the baseline in the first item.
void TestAnnotationMath::stamp_hit_box_edges_data()
{
    QTest::addColumn<TextItem>("item");
    QTest::addColumn<QPointF>("point");
    QTest::addColumn<bool>("hit");

    // Hit width 52: box 279..341 across, 375..402 down.
    const TextItem five = stamp(QStringLiteral("Hello"), 16, 284, 396);
    QTest::newRow("five: top-left corner") << five << QPointF(279, 375) << true;
    QTest::newRow("five: bottom-right corner") << five << QPointF(341, 402) << true;
    QTest::newRow("five: top-right corner") << five << QPointF(341, 375) << true;
    QTest::newRow("five: bottom-left corner") << five << QPointF(279, 402) << true;
    QTest::newRow("five: baseline start") << five << QPointF(284, 396) << true;
    QTest::newRow("five: left of the box") << five << QPointF(278.99, 390) << false;
    QTest::newRow("five: right of the box") << five << QPointF(341.01, 390) << false;
    QTest::newRow("five: above the box") << five << QPointF(300, 374.99) << false;
    QTest::newRow("five: below the box") << five << QPointF(300, 402.01) << false;

    // 1 × 6 × 0.65 = 3.9, raised to the minimum of 20: x - 5 .. x + 25.
    const TextItem one = stamp(QStringLiteral("I"), 6, 100, 100);
    QTest::newRow("one: right edge at x + 25") << one << QPointF(125, 100) << true;
    QTest::newRow("one: beyond x + 25") << one << QPointF(125.01, 100) << false;
    QTest::newRow("one: left edge at x - 5") << one << QPointF(95, 100) << true;
    QTest::newRow("one: top at y - s - 5") << one << QPointF(110, 89) << true;
    QTest::newRow("one: above the top") << one << QPointF(110, 88.99) << false;

    // Five code points in ten UTF-16 units: the box is that of five characters.
    const TextItem emoji = stamp(five_emoji, 16, 284, 396);
    QTest::newRow("emoji: right edge of five code points") << emoji << QPointF(341, 390) << true;
    // Counting UTF-16 units would make the width 10 × 16 × 0.65 = 104 and the right edge 393, and
    // this point would hit.
    QTest::newRow("emoji: not ten characters wide") << emoji << QPointF(342, 390) << false;
}

void TestAnnotationMath::stamp_hit_box_edges()
{
    QFETCH(TextItem, item);
    QFETCH(QPointF, point);
    QFETCH(bool, hit);
    QCOMPARE(stamp_hit_box(item).contains(point), hit);
}

// Unlike a stamp's box, this one has no padding: it is the item's own rectangle, edges included,
// and y is its top.
void TestAnnotationMath::signature_hit_box_edges_data()
{
    QTest::addColumn<QPointF>("point");
    QTest::addColumn<bool>("hit");
    // The signature at (100, 200), 48 × 24.
    QTest::newRow("top-left corner") << QPointF(100, 200) << true;
    QTest::newRow("right edge") << QPointF(148, 210) << true;
    QTest::newRow("bottom edge") << QPointF(120, 224) << true;
    QTest::newRow("bottom-right corner") << QPointF(148, 224) << true;
    QTest::newRow("left of it") << QPointF(99.99, 210) << false;
    QTest::newRow("right of it") << QPointF(148.01, 210) << false;
    QTest::newRow("above it") << QPointF(120, 199.99) << false;
    QTest::newRow("below it") << QPointF(120, 224.01) << false;
}

void TestAnnotationMath::signature_hit_box_edges()
{
    QFETCH(QPointF, point);
    QFETCH(bool, hit);
    SignatureItem item;
    item.x = 100;
    item.y = 200;
    item.width = 48;
    item.height = 24;
    QCOMPARE(signature_hit_box(item).contains(point), hit);
}

// The position is a baseline start, so y may not go below the size, which keeps the top of the
// text on the page, but may reach the page's bottom edge. The width taken here is n × size × 0.6,
// neither the centring nor the hit box estimate.
void TestAnnotationMath::stamp_drag_clamp_data()
{
    QTest::addColumn<int>("n");
    QTest::addColumn<int>("size");
    QTest::addColumn<QSizeF>("page");
    QTest::addColumn<QPointF>("wanted");
    QTest::addColumn<QPointF>("expected");
    const QSizeF letter(612, 792);
    // Five characters at 16: d = 48, so x within 0..564 and y within 16..792.
    QTest::newRow("inside the page") << 5 << 16 << letter << QPointF(300.5, 400.25) << QPointF(300.5, 400.25);
    QTest::newRow("past the right and bottom") << 5 << 16 << letter << QPointF(900, 1000) << QPointF(564, 792);
    QTest::newRow("past the left and top") << 5 << 16 << letter << QPointF(-40, -3) << QPointF(0, 16);
    QTest::newRow("exactly at the bounds") << 5 << 16 << letter << QPointF(564, 16) << QPointF(564, 16);
    // 80 × 16 × 0.6 = 768 > 612: the upper bound max(0, W - d) is 0.
    QTest::newRow("wider than the page, pointer right") << 80 << 16 << letter << QPointF(300, 400)
                                                        << QPointF(0, 400);
    // With both bounds of x at 0 the stamp cannot move sideways, whichever way the pointer goes.
    QTest::newRow("wider than the page, pointer left") << 80 << 16 << letter << QPointF(-300, 400)
                                                       << QPointF(0, 400);
    // Size above the page's height: the lower bound s wins.
    QTest::newRow("size over the page height") << 5 << 16 << QSizeF(200, 10) << QPointF(50, 5) << QPointF(50, 16);
}

void TestAnnotationMath::stamp_drag_clamp()
{
    QFETCH(int, n);
    QFETCH(int, size);
    QFETCH(QSizeF, page);
    QFETCH(QPointF, wanted);
    QFETCH(QPointF, expected);
    const QPointF at = stamp_drag_position(wanted, n, size, page);
    QCOMPARE(at.x(), expected.x());
    QCOMPARE(at.y(), expected.y());
}

// The position is the top-left corner, held within 0 and max(0, page - item) on each axis: on
// letter 612 - 48 = 564 across and 792 - 24 = 768 down.
void TestAnnotationMath::signature_drag_clamp_data()
{
    QTest::addColumn<QSizeF>("item");
    QTest::addColumn<QSizeF>("page");
    QTest::addColumn<QPointF>("wanted");
    QTest::addColumn<QPointF>("expected");
    const QSizeF letter(612, 792);
    QTest::newRow("inside") << QSizeF(48, 24) << letter << QPointF(10.5, 20.5) << QPointF(10.5, 20.5);
    QTest::newRow("past the right and bottom") << QSizeF(48, 24) << letter << QPointF(700, 900) << QPointF(564, 768);
    QTest::newRow("past the left and top") << QSizeF(48, 24) << letter << QPointF(-5, -1) << QPointF(0, 0);
    // The room left is 20 - 24 = -4, so without the max with 0 the upper bound would push the
    // signature above the page.
    QTest::newRow("taller than the page sits at 0") << QSizeF(48, 24) << QSizeF(612, 20) << QPointF(100, 10)
                                                    << QPointF(100, 0);
    QTest::newRow("as wide as the page sits at 0") << QSizeF(612, 28.05) << letter << QPointF(30, 100)
                                                   << QPointF(0, 100);
}

void TestAnnotationMath::signature_drag_clamp()
{
    QFETCH(QSizeF, item);
    QFETCH(QSizeF, page);
    QFETCH(QPointF, wanted);
    QFETCH(QPointF, expected);
    const QPointF at = signature_drag_position(wanted, item, page);
    QCOMPARE(at.x(), expected.x());
    QCOMPARE(at.y(), expected.y());
}

// A new signature is 24 high with the width following from the image, unless that width passes 60
// percent of the page; then the width is capped and the height follows from it. The result is
// centred and y does not go below 0.
void TestAnnotationMath::placed_signature_data()
{
    QTest::addColumn<QSize>("image");
    QTest::addColumn<QSizeF>("page");
    QTest::addColumn<QRectF>("expected");
    QTest::newRow("full pad on letter") << QSize(240, 120) << QSizeF(612, 792) << QRectF(282, 384, 48, 24);
    // 24 × 240 / 11 = 523.64 > 0.6 × 612 = 367.2.
    QTest::newRow("one line on letter: width cap")
        << QSize(240, 11) << QSizeF(612, 792) << QRectF(122.4, 387.585, 367.2, 16.83);
    // The cap is 0.6 × 150 = 90, the height 90 × 11 / 240 = 4.125. This is below the slider's
    // lowest value of 6, so a placed signature can be smaller than the slider can show.
    QTest::newRow("one line on a 150-point page") << QSize(240, 11) << QSizeF(150, 792)
                                                  << QRectF(30, 393.9375, 90, 4.125);
    // Centring gives (20 - 24) / 2 = -2, which is raised to 0; the height is not reduced to fit.
    QTest::newRow("page lower than the signature: y = 0") << QSize(240, 120) << QSizeF(612, 20)
                                                          << QRectF(282, 0, 48, 24);
    QTest::newRow("exactly 60 percent is not capped") << QSize(240, 120) << QSizeF(80, 100)
                                                      << QRectF(16, 38, 48, 24);
    QTest::newRow("one-pixel image") << QSize(1, 1) << QSizeF(612, 792) << QRectF(294, 384, 24, 24);
}

// The last check compares proportions against the image and casts to double first, since integer
// division would turn 240 / 11 into 21.
void TestAnnotationMath::placed_signature()
{
    QFETCH(QSize, image);
    QFETCH(QSizeF, page);
    QFETCH(QRectF, expected);
    const QRectF box = placed_signature_rect(image, page);
    QCOMPARE(box.x(), expected.x());
    QCOMPARE(box.y(), expected.y());
    QCOMPARE(box.width(), expected.width());
    QCOMPARE(box.height(), expected.height());
    // The image's proportions are kept.
    QCOMPARE(box.width() / box.height(), double(image.width()) / image.height());
}

// The slider value becomes the new height and the image gives the width. The centre of the current
// box is kept, then the corner is clamped to the page. Here the width may take the full page, not
// the 60 percent of a first placement.
void TestAnnotationMath::resized_signature_data()
{
    QTest::addColumn<QRectF>("current");
    QTest::addColumn<QSize>("image");
    QTest::addColumn<int>("value");
    QTest::addColumn<QSizeF>("page");
    QTest::addColumn<QRectF>("expected");
    const QSizeF letter(612, 792);
    // The centre is (124, 212); the new size is 96 × 48, so the corner goes to 124 - 48 = 76 and
    // 212 - 24 = 188. The next row takes the way back and lands on the starting box.
    QTest::newRow("grows about its centre") << QRectF(100, 200, 48, 24) << QSize(240, 120) << 48 << letter
                                            << QRectF(76, 188, 96, 48);
    QTest::newRow("shrinks about its centre") << QRectF(76, 188, 96, 48) << QSize(240, 120) << 24 << letter
                                              << QRectF(100, 200, 48, 24);
    // The centre at 584 would put the left side at 536, but 612 - 96 = 516 is the furthest that
    // fits. The centre shifts, so shrinking again would not return to 560.
    QTest::newRow("right edge holds it at 516") << QRectF(560, 300, 48, 24) << QSize(240, 120) << 48 << letter
                                                << QRectF(516, 288, 96, 48);
    QTest::newRow("left and top edges hold it at 0") << QRectF(0, 0, 48, 24) << QSize(240, 120) << 80 << letter
                                                     << QRectF(0, 0, 160, 80);
    // 80 × 240 / 11 = 1745.45 > 612: capped at the page's full width.
    QTest::newRow("capped at the page width") << QRectF(122.4, 387.585, 367.2, 16.83) << QSize(240, 11) << 80
                                              << letter << QRectF(0, 381.975, 612, 28.05);
    // The centre at y = 12 would give a top of -12. As the page is lower than the signature, 0 is
    // the only position allowed.
    QTest::newRow("taller than the page sits at y = 0") << QRectF(282, 0, 48, 24) << QSize(240, 120) << 48
                                                        << QSizeF(612, 20) << QRectF(258, 0, 96, 48);
}

void TestAnnotationMath::resized_signature()
{
    QFETCH(QRectF, current);
    QFETCH(QSize, image);
    QFETCH(int, value);
    QFETCH(QSizeF, page);
    QFETCH(QRectF, expected);
    const QRectF box = resized_signature_rect(current, image, value, page);
    QCOMPARE(box.x(), expected.x());
    QCOMPARE(box.y(), expected.y());
    QCOMPARE(box.width(), expected.width());
    QCOMPARE(box.height(), expected.height());
}

// The slider value is the height rounded and then held within 6 to 80, while the label shows the
// rounded height without those limits. The two therefore differ for 4.125 (6 and 4) and for 85 (80
// and 85).
void TestAnnotationMath::slider_for_height_data()
{
    QTest::addColumn<double>("height");
    QTest::addColumn<int>("slider");
    QTest::addColumn<QString>("label");
    QTest::newRow("4.125 below the range") << 4.125 << 6 << QStringLiteral("4");
    QTest::newRow("16.83") << 16.83 << 17 << QStringLiteral("17");
    // Rounding half up, as qRound does for positive values, would give 25 here; the 23.5 row alone
    // would not tell the two rules apart, since both give 24.
    QTest::newRow("24.5 ties to even") << 24.5 << 24 << QStringLiteral("24");
    QTest::newRow("23.5 ties to even") << 23.5 << 24 << QStringLiteral("24");
    QTest::newRow("28.05") << 28.05 << 28 << QStringLiteral("28");
    QTest::newRow("80 at the top") << 80.0 << 80 << QStringLiteral("80");
    QTest::newRow("above the range") << 85.0 << 80 << QStringLiteral("85");
    QTest::newRow("5.5 ties to even below the range") << 5.5 << 6 << QStringLiteral("6");
    // Rounding half up would give 7, which is inside the slider's range, so the clamp could not
    // hide the difference.
    QTest::newRow("6.5 ties to even") << 6.5 << 6 << QStringLiteral("6");
}

void TestAnnotationMath::slider_for_height()
{
    QFETCH(double, height);
    QFETCH(int, slider);
    QFETCH(QString, label);
    QCOMPARE(signature_slider_value(height), slider);
    QCOMPARE(signature_size_label(height), label);
}

// This main creates no application object, so code tested here must not need an event loop or a
// window. The moc output is included below because the Q_OBJECT class is defined in a source file,
// not a header.
QTEST_APPLESS_MAIN(TestAnnotationMath)
#include "tst_annotation_math.moc"
