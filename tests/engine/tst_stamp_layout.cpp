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

        if (one_word)
            QVERIFY2(added <= 20 * 1024, qPrintable(QString::number(added)));
        QCOMPARE(poppler::qpdf_check(path), 0);
    }
};

QTEST_MAIN(StampLayoutTest)
#include "tst_stamp_layout.moc"
