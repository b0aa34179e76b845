// Stamps in every script: the page view's drawing of a stamp against the saved
// page as poppler renders it (pdftoppm), the text poppler extracts from it,
// the fonts pdffonts lists, and the bytes a stamp adds to the file. Ink is
// compared as intersection over union of the pixels at least half covered by
// the stamp's colour in the stamp's region, both at 150 %.

#include "app/records.h"
#include "engine/engine.h"
#include "engine/stamp_layout.h"
#include "output/poppler.h"
#include "support/fixtures.h"
#include "view/overlays.h"

#include <QPainter>
#include <QSet>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace {

constexpr double scale = 1.5;
constexpr int dpi = 108;  // 150 % of 72 dpi
constexpr double stamp_x = 100;
constexpr double stamp_y = 300;
constexpr int stamp_size = 16;  // the text size slider's start value

// Ink is a pixel at least half covered by the stamp's colour: "#111827" on
// screen, black in the saved file, over the white page.
bool covered(QRgb p, int ink_gray)
{
    return 255 - qGray(p) >= (255 - ink_gray) / 2.0;
}

bool is_view_ink(QRgb p)
{
    return covered(p, qGray(QColor(QStringLiteral("#111827")).rgb()));
}

bool is_saved_ink(QRgb p)
{
    return covered(p, 0);
}

// The page as the view shows it: MuPDF's render with the stamp painted over.
QImage view_render(engine::Document &doc, const TextItem &item)
{
    QImage image = doc.load_page(0)->render(scale);
    QPainter painter(&image);
    paint_text_stamp(painter, item, scale);
    painter.end();
    return image.convertToFormat(QImage::Format_RGB32);
}

struct InkMatch
{
    double iou = 0;
    QRect view_box;
    QRect saved_box;
};

InkMatch compare_ink(const QImage &view, const QImage &saved, const QRect &region)
{
    InkMatch match;
    qint64 both = 0, either = 0;
    int l[2] = {INT_MAX, INT_MAX}, r[2] = {-1, -1}, t[2] = {INT_MAX, INT_MAX}, b[2] = {-1, -1};
    const QRect area = region.intersected(view.rect()).intersected(saved.rect());
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const bool in[2] = {is_view_ink(view.pixel(x, y)), is_saved_ink(saved.pixel(x, y))};
            both += in[0] && in[1];
            either += in[0] || in[1];
            for (int i = 0; i < 2; ++i)
                if (in[i]) {
                    l[i] = std::min(l[i], x);
                    r[i] = std::max(r[i], x);
                    t[i] = std::min(t[i], y);
                    b[i] = std::max(b[i], y);
                }
        }
    match.iou = either ? double(both) / double(either) : 0;
    if (r[0] >= 0)
        match.view_box = QRect(QPoint(l[0], t[0]), QPoint(r[0], b[0]));
    if (r[1] >= 0)
        match.saved_box = QRect(QPoint(l[1], t[1]), QPoint(r[1], b[1]));
    return match;
}

// What poppler's text of a stamp is compared by: no white space, no bidi
// embedding marks, which poppler adds around right-to-left runs.
QString normalised(QString text)
{
    static const QRegularExpression noise(QStringLiteral("[\\s\\x{200E}\\x{200F}\\x{202A}-\\x{202E}\\x{2066}-\\x{2069}]"));
    return text.remove(noise);
}

// The characters of `text` with every maximal run of right-to-left
// characters reversed: poppler emits a right-to-left run of a line in the
// order its glyphs stand on the page.
QString with_rtl_runs_reversed(const QString &text)
{
    const QList<uint> chars = text.toUcs4();
    QList<uint> out;
    for (qsizetype i = 0; i < chars.size();) {
        const auto dir = QChar::direction(chars[i]);
        if (dir != QChar::DirR && dir != QChar::DirAL) {
            out << chars[i++];
            continue;
        }
        qsizetype j = i;
        while (j < chars.size()
               && (QChar::direction(chars[j]) == QChar::DirR || QChar::direction(chars[j]) == QChar::DirAL
                   || QChar::direction(chars[j]) == QChar::DirNSM))
            ++j;
        for (qsizetype k = j - 1; k >= i; --k)
            out << chars[k];
        i = j;
    }
    return QString::fromUcs4(reinterpret_cast<const char32_t *>(out.constData()), out.size());
}

// The codes shown in `pdf`'s content with each Type0 font, read by qpdf: the
// hex strings after a Tf that selects a font whose dictionary is a Type0's.
QList<QByteArray> type0_codes(const QString &pdf)
{
    const QByteArray qdf =
        poppler::run(QStringLiteral("qpdf"), {QStringLiteral("--qdf"), QStringLiteral("--object-streams=disable"), pdf,
                                              QStringLiteral("-")})
            .out;
    QSet<QByteArray> type0_objects;
    static const QRegularExpression object(QStringLiteral("\\n(\\d+) 0 obj\\n(.*?)endobj"),
                                           QRegularExpression::DotMatchesEverythingOption);
    const QString text = QString::fromLatin1(qdf);
    for (auto m = object.globalMatch(text); m.hasNext();) {
        const QRegularExpressionMatch one = m.next();
        if (one.captured(2).contains(QLatin1String("/Subtype /Type0")))
            type0_objects.insert(one.captured(1).toLatin1());
    }
    QSet<QByteArray> type0_names;
    static const QRegularExpression resource(QStringLiteral("/(\\S+) (\\d+) 0 R"));
    for (auto m = resource.globalMatch(text); m.hasNext();) {
        const QRegularExpressionMatch one = m.next();
        if (type0_objects.contains(one.captured(2).toLatin1()))
            type0_names.insert(one.captured(1).toLatin1());
    }
    QList<QByteArray> codes;
    static const QRegularExpression token(QStringLiteral("/(\\S+) [-0-9.]+ Tf|<([0-9A-Fa-f]*)> Tj"));
    bool in_type0 = false;
    for (auto m = token.globalMatch(text); m.hasNext();) {
        const QRegularExpressionMatch one = m.next();
        if (!one.captured(1).isEmpty()) {
            in_type0 = type0_names.contains(one.captured(1).toLatin1());
            continue;
        }
        if (!in_type0)
            continue;
        const QByteArray hex = one.captured(2).toLatin1();
        for (qsizetype i = 0; i + 4 <= hex.size(); i += 4)
            codes << hex.mid(i, 4);
    }
    return codes;
}

} // namespace

class StampLayoutTest : public QObject
{
    Q_OBJECT

private slots:
    void scripts_look_the_same_on_screen_and_saved_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("one_word");  // held to the 20 KB budget
        QTest::newRow("latin") << QStringLiteral("Stamp") << false;
        QTest::newRow("accented latin") << QStringLiteral("Crème brûlée à Noël") << false;
        QTest::newRow("cyrillic") << QStringLiteral("Привет") << true;
        QTest::newRow("greek") << QStringLiteral("Καλημέρα") << false;
        QTest::newRow("arabic") << QStringLiteral("مرحبا") << true;
        QTest::newRow("persian") << QStringLiteral("سپاسگزارم") << false;
        QTest::newRow("hebrew") << QStringLiteral("שלום") << false;
        QTest::newRow("devanagari") << QStringLiteral("नमस्ते") << false;
        QTest::newRow("thai") << QStringLiteral("สวัสดี") << false;
        QTest::newRow("cjk") << QStringLiteral("日本語") << true;
        QTest::newRow("hangul") << QStringLiteral("안녕하세요") << false;
        QTest::newRow("emoji") << QStringLiteral("😀🎉") << false;
        QTest::newRow("mixed ltr and rtl") << QStringLiteral("Hello שלום world") << false;
    }
    void scripts_look_the_same_on_screen_and_saved()
    {
        QFETCH(QString, text);
        QFETCH(bool, one_word);
        QTemporaryDir dir;
        const QByteArray blank = fixtures::make_pdf({fixtures::Page{}});
        const TextItem item{0, text, stamp_size, stamp_x, stamp_y};

        auto plain = engine::Document::open_memory(blank);
        const qsizetype plain_bytes = plain->save_to_memory(engine::Document::SaveOptions{4, true}).size();
        auto doc = engine::Document::open_memory(blank);
        const QImage view = view_render(*doc, item);
        QVERIFY(view.size() != QSize());
        doc->insert_text(0, QPointF(stamp_x, stamp_y), text, stamp_size);
        const QByteArray saved_bytes = doc->save_to_memory(engine::Document::SaveOptions{4, true});
        const QString path = dir.filePath(QStringLiteral("saved.pdf"));
        QVERIFY(fixtures::write_file(path, saved_bytes));

        const QImage saved = poppler::render(path, 1, dpi);
        QCOMPARE(saved.size(), view.size());
        const engine::StampLayout layout = engine::layout_stamp(text, stamp_size);
        QVERIFY(layout.missing.isEmpty());
        const QRect region(int((stamp_x - 10) * scale), int((stamp_y - 2 * stamp_size) * scale),
                           int((layout.advance + 20) * scale), int(3 * stamp_size * scale));
        const InkMatch match = compare_ink(view, saved, region);
        QVERIFY2(!match.view_box.isEmpty(), "the view drew nothing");
        QVERIFY2(!match.saved_box.isEmpty(), "poppler drew nothing");
        // Nothing else on the page: the stamp lies wholly inside the region.
        QCOMPARE(poppler::count_pixels(saved, saved.rect(), is_saved_ink), poppler::count_pixels(saved, region, is_saved_ink));
        QCOMPARE(poppler::count_pixels(view, view.rect(), is_view_ink), poppler::count_pixels(view, region, is_view_ink));
        const double width_error = std::abs(match.view_box.width() - match.saved_box.width()) / scale;
        const qsizetype added = saved_bytes.size() - plain_bytes;
        qInfo("%s: ink IoU %.3f, width %.2f pt on screen, %.2f pt saved, error %.2f pt, %lld bytes added",
              QTest::currentDataTag(), match.iou, match.view_box.width() / scale,
              match.saved_box.width() / scale, width_error, qlonglong(added));
        bool helvetica_only = true;
        for (const engine::StampRun &run : layout.runs)
            helvetica_only = helvetica_only && engine::stamp_font(run.font).helvetica;
        if (helvetica_only) {
            // Helvetica is not embedded: poppler draws it with its own
            // substitute, the Type 1 Nimbus Sans of fonts-urw-base35, whose
            // rasterized outlines differ by about a pixel's edge from the
            // OpenType cut of the same face the program draws.
            QVERIFY2(match.iou >= 0.8, qPrintable(QString::number(match.iou)));
            QVERIFY2(width_error <= 1 / scale, qPrintable(QString::number(width_error)));
        } else {
            QVERIFY2(match.iou >= 0.9, qPrintable(QString::number(match.iou)));
            QVERIFY2(width_error <= 0.5, qPrintable(QString::number(width_error)));
        }
        QVERIFY2(std::abs(match.view_box.left() - match.saved_box.left()) <= 1,
                 qPrintable(QStringLiteral("%1 against %2").arg(match.view_box.left()).arg(match.saved_box.left())));

        // The text comes back.
        const QString extracted = normalised(poppler::page_text(path, 1));
        const QString typed = normalised(text);
        QVERIFY2(extracted == typed || extracted == normalised(with_rtl_runs_reversed(text)),
                 qPrintable(QStringLiteral("%1 for %2").arg(extracted, typed)));

        // Every font but base-14 Helvetica is embedded, as a subset.
        const QStringList fonts = QString::fromUtf8(poppler::run(QStringLiteral("pdffonts"), {path}).out)
                                      .split(QLatin1Char('\n'), Qt::SkipEmptyParts)
                                      .mid(2);
        QVERIFY(!fonts.isEmpty());
        for (const QString &line : fonts) {
            if (line.startsWith(QLatin1String("Helvetica ")))
                continue;
            const QStringList columns = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
            QVERIFY2(columns.size() >= 7, qPrintable(line));
            // name type [type] encoding emb sub uni object generation
            QCOMPARE(columns[columns.size() - 5], QStringLiteral("yes"));  // embedded
            QCOMPARE(columns[columns.size() - 4], QStringLiteral("yes"));  // subset
            QCOMPARE(columns[columns.size() - 3], QStringLiteral("yes"));  // has a ToUnicode map
            QVERIFY2(line.contains(QLatin1String("+")), qPrintable(line));
        }

        // No glyph is the font's .notdef, which readers draw as an empty box.
        const QList<QByteArray> codes = type0_codes(path);
        if (!helvetica_only)
            QVERIFY(!codes.isEmpty());
        QVERIFY2(!codes.contains("0000"), qPrintable(QString::fromLatin1(codes.join(' '))));

        if (one_word)
            QVERIFY2(added <= 20 * 1024, qPrintable(QString::number(added)));
        QCOMPARE(poppler::qpdf_check(path), 0);
    }

    // Each script goes to the built-in sans face made for it, and the runs
    // stand in visual order: right-to-left runs between left-to-right ones.
    void fonts_are_chosen_by_script_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("families");  // of the runs, left to right
        QTest::newRow("latin in Helvetica") << QStringLiteral("Stamp 12") << QStringList{"Nimbus Sans"};
        QTest::newRow("windows-1252 accents in Helvetica") << QStringLiteral("Grüße €") << QStringList{"Nimbus Sans"};
        QTest::newRow("latin beyond windows-1252 in Noto Sans")
            << QStringLiteral("Łódź") << QStringList{"Noto Sans", "Nimbus Sans", "Noto Sans"};
        QTest::newRow("cyrillic sans, not serif") << QStringLiteral("Привет") << QStringList{"Noto Sans"};
        QTest::newRow("greek sans, not serif") << QStringLiteral("Ωμέγα") << QStringList{"Noto Sans"};
        QTest::newRow("arabic") << QStringLiteral("مرحبا") << QStringList{"Noto Sans Arabic"};
        QTest::newRow("hebrew") << QStringLiteral("שלום") << QStringList{"Noto Sans Hebrew"};
        QTest::newRow("devanagari") << QStringLiteral("नमस्ते") << QStringList{"Noto Sans Devanagari"};
        QTest::newRow("thai") << QStringLiteral("สวัสดี") << QStringList{"Noto Sans Thai"};
        QTest::newRow("chinese and japanese") << QStringLiteral("日本語ひらがな中文") << QStringList{"Droid Sans Fallback"};
        QTest::newRow("hangul sans too") << QStringLiteral("한국어") << QStringList{"Droid Sans Fallback"};
        QTest::newRow("emoji") << QStringLiteral("😀") << QStringList{"Noto Emoji"};
        QTest::newRow("hebrew between latin words")
            << QStringLiteral("Hello שלום world") << QStringList{"Nimbus Sans", "Noto Sans Hebrew", "Nimbus Sans"};
        QTest::newRow("arabic comma stays with arabic")
            << QStringLiteral("سلام، دنیا") << QStringList{"Noto Sans Arabic", "Nimbus Sans", "Noto Sans Arabic"};
    }
    void fonts_are_chosen_by_script()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, families);
        const engine::StampLayout layout = engine::layout_stamp(text, 16);
        QStringList found;
        for (const engine::StampRun &run : layout.runs)
            found << engine::stamp_font(run.font).name;
        QCOMPARE(found, families);
        QVERIFY(layout.missing.isEmpty());
        // Glyphs run left to right without overlap of their pens, and every
        // character is told by some glyph.
        QString told;
        double x = -1;
        for (const engine::StampRun &run : layout.runs)
            for (const engine::StampGlyph &glyph : run.glyphs) {
                QVERIFY(glyph.id != 0);
                QVERIFY(glyph.origin.x() >= x - 2);
                x = glyph.origin.x();
                told += glyph.text;
            }
        QCOMPARE(told.size(), text.size());
    }

    // Right-to-left text stands reversed on the line; Arabic letters join,
    // so a letter inside a word is not the glyph it is alone.
    void right_to_left_text_is_reordered_and_joined()
    {
        const engine::StampLayout hebrew = engine::layout_stamp(QStringLiteral("Hello שלום"), 16);
        QCOMPARE(hebrew.runs.size(), 2);
        QCOMPARE(hebrew.runs[1].glyphs.first().text, QStringLiteral("ם"));
        QCOMPARE(hebrew.runs[1].glyphs.last().text, QStringLiteral("ש"));
        QVERIFY(hebrew.runs[1].glyphs.first().origin.x() > hebrew.runs[0].glyphs.last().origin.x());

        const engine::StampLayout alone = engine::layout_stamp(QStringLiteral("ح"), 16);
        const engine::StampLayout word = engine::layout_stamp(QStringLiteral("مرحبا"), 16);
        QCOMPARE(alone.runs.size(), 1);
        QCOMPARE(word.runs.size(), 1);
        quint32 joined = 0;
        for (const engine::StampGlyph &glyph : word.runs[0].glyphs)
            if (glyph.text == QStringLiteral("ح"))
                joined = glyph.id;
        QVERIFY(joined != 0);
        QVERIFY(joined != alone.runs[0].glyphs[0].id);
    }

    // A character no built-in font has is left out of the view's drawing
    // and stops a save with a message naming it.
    void characters_without_a_font_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<uint>("missing");
        QTest::newRow("unassigned code point") << QString::fromUcs4(U"ab\u0378c") << 0x378u;
        QTest::newRow("control character") << QString::fromUcs4(U"ab\u0001c") << 0x1u;
    }
    void characters_without_a_font()
    {
        QFETCH(QString, text);
        QFETCH(uint, missing);
        const engine::StampLayout layout = engine::layout_stamp(text, 16);
        QCOMPARE(layout.missing, QList<uint>{missing});
        QCOMPARE(layout.runs.size(), 1);
        QCOMPARE(layout.runs[0].glyphs.size(), 3);
        auto doc = engine::Document::open_memory(fixtures::make_pdf({fixtures::Page{}}));
        try {
            doc->insert_text(0, QPointF(72, 72), text, 16);
            QFAIL("the stamp was written");
        } catch (const engine::Error &error) {
            QCOMPARE(error.message(), QStringLiteral("No font available for the character U+%1")
                                          .arg(QString::number(missing, 16).toUpper().rightJustified(4, QLatin1Char('0'))));
        }
    }

    // The selection frame encloses what the view draws of the stamp, accents,
    // marks and descenders included, with its 3-pixel margin. Run a second
    // time with fontconfig finding no fonts: the view still draws every script.
    void frame_encloses_the_drawn_stamp_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("size");
        QTest::newRow("latin with descenders") << QStringLiteral("Typography") << 16;
        QTest::newRow("accented capitals") << QStringLiteral("ÅÉÎ Ångström") << 24;
        QTest::newRow("devanagari marks") << QStringLiteral("नमस्ते") << 16;
        QTest::newRow("arabic") << QStringLiteral("مرحبا بالعالم") << 16;
        QTest::newRow("thai marks") << QStringLiteral("สวัสดี") << 16;
        QTest::newRow("cjk") << QStringLiteral("日本語") << 48;
        QTest::newRow("hangul") << QStringLiteral("안녕하세요") << 16;
        QTest::newRow("cyrillic and greek") << QStringLiteral("Привет Ωμέγα") << 16;
        QTest::newRow("hebrew") << QStringLiteral("שלום") << 16;
        QTest::newRow("persian") << QStringLiteral("سپاسگزارم") << 16;
        QTest::newRow("emoji") << QStringLiteral("😀🎉") << 16;
    }
    void frame_encloses_the_drawn_stamp()
    {
        QFETCH(QString, text);
        QFETCH(int, size);
        QImage image(918, 1188, QImage::Format_RGB32);
        image.fill(Qt::white);
        const TextItem item{0, text, size, stamp_x, stamp_y};
        QPainter painter(&image);
        paint_text_stamp(painter, item, scale);
        painter.end();
        const QRect ink = poppler::ink_box(image);
        QVERIFY(!ink.isEmpty());
        const QRect frame = text_stamp_frame(item, scale);
        QVERIFY2(frame.adjusted(3, 3, -3, -3).contains(ink.adjusted(1, 1, -1, -1)),
                 qPrintable(QStringLiteral("ink %1,%2 %3x%4 outside %5,%6 %7x%8")
                                .arg(ink.x()).arg(ink.y()).arg(ink.width()).arg(ink.height())
                                .arg(frame.x()).arg(frame.y()).arg(frame.width()).arg(frame.height())));
        // The frame spans the laid-out width, not an estimate.
        QVERIFY(std::abs(frame.width() - 6 - engine::layout_stamp(text, size).advance * scale) <= 1);
    }
};

QTEST_MAIN(StampLayoutTest)
#include "tst_stamp_layout.moc"
