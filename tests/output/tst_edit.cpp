// The engine's editing and writing: stamps and signatures written into pages,
// checked with poppler and qpdf rather than with MuPDF, which wrote them.

#include "engine/engine.h"
#include "output/save.h"
#include "poppler.h"
#include "qpdf_json.h"
#include "support/fixtures.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

Q_DECLARE_METATYPE(fixtures::Page)

namespace {

struct PageKind
{
    const char *name;
    fixtures::Page page;
};

// Pages whose PDF coordinates differ from page space, or whose content leaves
// the graphics state changed. `fill` goes first into each page's content.
QList<PageKind> page_kinds(const QByteArray &fill = QByteArray())
{
    auto page = [&](const QRectF &box, int rotate, const QByteArray &tail) {
        fixtures::Page p;
        p.media_box = box;
        p.rotate = rotate;
        QByteArray paint = fill;
        paint.replace("BOX", QByteArray::number(box.left()) + ' ' + QByteArray::number(box.top()) + ' '
                                 + QByteArray::number(box.width()) + ' ' + QByteArray::number(box.height()));
        p.raw_content = paint + tail;
        return p;
    };
    const QRectF letter(0, 0, 612, 792);
    return {
        {"plain", page(letter, 0, {})},
        {"media box off the origin", page(QRectF(100, 200, 612, 792), 0, {})},
        {"negative media box", page(QRectF(-306, -396, 612, 792), 0, {})},
        {"rotated 90", page(letter, 90, {})},
        {"rotated 270", page(letter, 270, {})},
        {"unbalanced cm, clip and colour", page(letter, 0, " 2 0 0 2 0 0 cm 1 0 0 rg 0 0 20 20 re W n\n")},
        {"stray Q and open q", page(letter, 0, " Q 0.5 0 0 0.5 30 30 cm 1 0 0 rg q 0 0 20 20 re W n\n")},
        // A stream cut short: what follows its open string would be read as part of it.
        {"string left open", page(letter, 0, " BT /F1 9 Tf 20 20 Td (cut (short\n")},
    };
}

QString write_saved(const QTemporaryDir &dir, engine::Document &doc, const QString &name = QStringLiteral("out.pdf"))
{
    const QString path = dir.filePath(name);
    fixtures::write_file(path, doc.save_to_memory(engine::Document::SaveOptions{4, true}));
    return path;
}

bool red(QRgb p)
{
    return qRed(p) > 150 && qGreen(p) < 110 && qBlue(p) < 110;
}

bool dark(QRgb p)
{
    return qGray(p) < 80;
}

} // namespace

class EditTest : public QObject
{
    Q_OBJECT

private slots:
    // poppler's word box runs from base − ascent × size to base − descent ×
    // size for the word's font, so two stamps of one text at one baseline and
    // two sizes give that baseline without knowing the font's metrics.
    void stamp_lands_where_shown_data()
    {
        QTest::addColumn<fixtures::Page>("page");
        QTest::addColumn<QString>("text");
        const QList<std::pair<const char *, QString>> texts = {
            {"latin", QStringLiteral("Stamp")},
            {"accented", QStringLiteral("Grüße")},
            {"cyrillic", QStringLiteral("Привет")},
            {"greek", QStringLiteral("Ωμέγα")},
            {"chinese", QStringLiteral("中文测试")},
            {"japanese", QStringLiteral("日本語のテキスト")},
            {"korean", QStringLiteral("한국어")},
        };
        for (const PageKind &kind : page_kinds())
            for (const auto &[script, text] : texts)
                QTest::addRow("%s, %s", kind.name, script) << kind.page << text;
    }
    void stamp_lands_where_shown()
    {
        QFETCH(fixtures::Page, page);
        QFETCH(QString, text);
        QTemporaryDir dir;
        auto doc = engine::Document::open_memory(fixtures::make_pdf({page}));
        const double y = 300, x1 = 60, x2 = 330, s1 = 12, s2 = 24;
        doc->insert_text(0, QPointF(x1, y), text, s1);
        doc->insert_text(0, QPointF(x2, y), text, s2);
        const QString path = write_saved(dir, *doc);

        QList<poppler::Word> found = poppler::words_matching(path, text);
        QCOMPARE(found.size(), 2);
        std::sort(found.begin(), found.end(),
                  [](const poppler::Word &a, const poppler::Word &b) { return a.box.left() < b.box.left(); });
        QVERIFY2(std::abs(found[0].box.left() - x1) <= 1, qPrintable(QString::number(found[0].box.left())));
        QVERIFY2(std::abs(found[1].box.left() - x2) <= 1, qPrintable(QString::number(found[1].box.left())));
        const double descent = (found[1].box.bottom() - found[0].box.bottom()) / (s2 - s1);
        const double base = found[0].box.bottom() - descent * s1;
        QVERIFY2(std::abs(base - y) <= 1, qPrintable(QStringLiteral("baseline at %1").arg(base)));
        // Upright as shown: the words run across the page, not up or down it.
        for (const poppler::Word &word : found)
            QVERIFY(word.box.width() > word.box.height());
        QVERIFY(poppler::page_text(path, 1).contains(text));
        QCOMPARE(poppler::qpdf_check(path), 0);
    }

    // A stamp mixing scripts is split into runs by font; the runs follow each
    // other on one baseline and read back as the text typed.
    void mixed_scripts_read_back_in_order()
    {
        QTemporaryDir dir;
        auto doc = engine::Document::open_memory(fixtures::make_numbered_pdf(1));
        const QString text = QStringLiteral("Grüße Привет 中文 mix €5");
        doc->insert_text(0, QPointF(72, 400), text, 16);
        const QString path = write_saved(dir, *doc);
        QVERIFY(poppler::page_text(path, 1).contains(text));
        const QStringList parts = text.split(QLatin1Char(' '));
        double previous = 71;
        for (const QString &part : parts) {
            const QList<poppler::Word> found = poppler::words_matching(path, part);
            QCOMPARE(found.size(), 1);
            QVERIFY(found[0].box.left() > previous);
            QVERIFY(found[0].box.top() < 400 && found[0].box.bottom() > 400);
            previous = found[0].box.left();
        }
    }

    // Characters outside the Basic Multilingual Plane, symbols, Latin
    // Extended and right-to-left text (laid out right to left as on screen,
    // which poppler reads back in typed order) come back as typed.
    void unusual_characters_read_back_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("symbols") << QStringLiteral("→ ✓ ∑ ≠");
        QTest::newRow("beyond the BMP") << QStringLiteral("😀 𝔸𝔹");
        QTest::newRow("latin extended") << QStringLiteral("ăşţ ő ű ł");
        QTest::newRow("hebrew") << QStringLiteral("שלום");
        QTest::newRow("greek and cyrillic look-alikes") << QStringLiteral("ΑΒΕΟ АВЕО");
    }
    void unusual_characters_read_back()
    {
        QFETCH(QString, text);
        QTemporaryDir dir;
        auto doc = engine::Document::open_memory(fixtures::make_numbered_pdf(1));
        doc->insert_text(0, QPointF(72, 300), text, 16);
        const QString path = write_saved(dir, *doc);
        // poppler's word breaks between symbols of different fonts vary, and
        // it marks right-to-left runs with embedding controls: both go.
        const QRegularExpression noise(QStringLiteral("[\\s\\x{202A}-\\x{202E}]"));
        QString extracted = poppler::page_text(path, 1);
        extracted.remove(noise);
        QVERIFY2(extracted.contains(QString(text).remove(noise)), qPrintable(extracted));
    }

    void text_stays_black_and_signature_keeps_transparency_data()
    {
        QTest::addColumn<fixtures::Page>("page");
        // A light grey page, so that what shows through is told from white.
        for (const PageKind &kind : page_kinds("0.85 g BOX re f\n"))
            QTest::newRow(kind.name) << kind.page;
    }
    void text_stays_black_and_signature_keeps_transparency()
    {
        QFETCH(fixtures::Page, page);
        QTemporaryDir dir;
        auto doc = engine::Document::open_memory(fixtures::make_pdf({page}));
        doc->insert_text(0, QPointF(150, 300), QStringLiteral("HHHH"), 30);
        // Ink in rows 33 to 65 of 100, transparent above and below.
        doc->insert_image(0, QRectF(150, 400, 200, 100), signature_png(ink::band_signature(200, 100)));
        const QString path = write_saved(dir, *doc);
        QCOMPARE(poppler::qpdf_check(path), 0);

        const QStringList images = poppler::image_list(path);
        QCOMPARE(images.size(), 2);
        QVERIFY(images[0].contains(QStringLiteral(" image ")));
        QVERIFY(images[1].contains(QStringLiteral(" smask ")));

        // 72 dpi: one pixel is one page point, in the page's orientation as shown.
        const QImage shown = poppler::render(path, 1, 72);
        QVERIFY(!shown.isNull());
        const QRect stamp(150, 280, 90, 18);
        QVERIFY(poppler::count_pixels(shown, stamp, dark) > 100);
        QCOMPARE(poppler::count_pixels(shown, stamp, red), 0);
        QVERIFY(poppler::mean_gray(shown, QRect(155, 438, 190, 24)) < 30);
        const double through = poppler::mean_gray(shown, QRect(155, 404, 190, 24));
        QVERIFY2(through > 200 && through < 235, qPrintable(QString::number(through)));
        const double below = poppler::mean_gray(shown, QRect(155, 472, 190, 24));
        QVERIFY2(below > 200 && below < 235, qPrintable(QString::number(below)));
    }

    void stamp_on_the_right_page()
    {
        QTemporaryDir dir;
        auto doc = engine::Document::open_memory(fixtures::make_numbered_pdf(3));
        doc->insert_text(2, QPointF(100, 500), QStringLiteral("Third"), 14);
        doc->insert_text(0, QPointF(100, 500), QStringLiteral("First"), 14);
        const QString path = write_saved(dir, *doc);
        QCOMPARE(poppler::page_count(path), 3);
        QVERIFY(poppler::page_text(path, 1).contains(QStringLiteral("First")));
        QVERIFY(!poppler::page_text(path, 2).contains(QStringLiteral("First")));
        QVERIFY(!poppler::page_text(path, 2).contains(QStringLiteral("Third")));
        QVERIFY(poppler::page_text(path, 3).contains(QStringLiteral("Third")));
    }

    // Many stamps on one page of unbalanced content: the content is wrapped
    // once, every stamp lands, and qpdf finds the file sound.
    void many_stamps_on_one_page()
    {
        fixtures::Page page;
        page.raw_content = "2 0 0 2 0 0 cm q";
        QTemporaryDir dir;
        auto doc = engine::Document::open_memory(fixtures::make_pdf({page}));
        for (int i = 0; i < 40; ++i)
            doc->insert_text(0, QPointF(40 + (i % 4) * 140, 60 + (i / 4) * 60), QStringLiteral("S%1").arg(i), 10);
        const QString path = write_saved(dir, *doc);
        QCOMPARE(poppler::qpdf_check(path), 0);
        for (int i = 0; i < 40; ++i) {
            const QList<poppler::Word> found = poppler::words_matching(path, QStringLiteral("S%1").arg(i));
            QCOMPARE(found.size(), 1);
            QVERIFY(std::abs(found[0].box.left() - (40 + (i % 4) * 140)) <= 1);
        }
    }

    // Content that restores more often than it saves, where its text relies
    // on state set before a stray Q: the program's reader ignores that Q and
    // keeps the state, so the content's text keeps showing after a stamp,
    // and the stamp shows where placed, upright and black, whatever the
    // content left set; where what it left cannot be undone (a clip, a
    // transformation to nothing), the stamp is refused rather than hidden.
    // (A reader that stops drawing at a stray Q shows neither, before the
    // stamp as after: the file is read back with the program's reader.)
    void stamp_over_content_with_stray_restores_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("refused");
        const QByteArray font_then_stray = "BT /F1 18 Tf Q 72 700 Td (Kept words) Tj ET";
        QTest::newRow("stray Q inside a text object, after its font") << font_then_stray << false;
        QTest::newRow("stray Q inside a text object left open")
            << QByteArray("BT /F1 18 Tf Q 72 700 Td (Kept words) Tj") << false;
        QTest::newRow("stray Q after a scale, then colour and text state left set")
            << QByteArray("0.5 0 0 0.5 0 0 cm BT /F1 36 Tf Q 1 0 0 rg 9 w 3 Tr 50 Tz 12 Ts 1 0 0 1 144 1400 Tm "
                          "(Kept words) Tj ET")
            << false;
        QTest::newRow("stray Q after a balanced pair and a shift")
            << QByteArray("q 1 0 0 rg Q 1 0 0 1 30 -40 cm BT /F1 18 Tf Q 42 740 Td (Kept words) Tj ET") << false;
        QTest::newRow("stray Q with saves left open")
            << QByteArray("BT /F1 9 Tf Q q 2 0 0 2 0 0 cm q 36 350 Td (Kept words) Tj ET") << false;
        QTest::newRow("stray Q, then a clip left set") << font_then_stray + " 0 0 300 300 re W n" << true;
        QTest::newRow("stray Q, then a transformation to nothing") << font_then_stray + " 0 0 0 0 0 0 cm" << true;
    }
    void stamp_over_content_with_stray_restores()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, refused);
        fixtures::Page page;
        page.raw_content = content;
        auto doc = engine::Document::open_memory(fixtures::make_pdf({page}));
        QVERIFY(doc->load_page(0)->text().contains(QLatin1String("Kept words")));
        try {
            doc->insert_text(0, QPointF(72, 300), QStringLiteral("Stamp"), 24);
            QVERIFY2(!refused, "the stamp went in");
        } catch (const engine::Error &error) {
            QVERIFY2(refused, qPrintable(error.message()));
            QVERIFY2(error.message().contains(QLatin1String("cannot be undone")), qPrintable(error.message()));
            return;
        }
        QTemporaryDir dir;
        const QString path = write_saved(dir, *doc);
        QCOMPARE(poppler::qpdf_check(path), 0);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const auto saved = engine::Document::open_memory(file.readAll());
        const auto shown = saved->load_page(0);
        QVERIFY(shown->text().contains(QLatin1String("Kept words")));
        const QList<QRectF> found = shown->search(QStringLiteral("Stamp"));
        QCOMPARE(found.size(), 1);
        QVERIFY2(std::abs(found[0].left() - 72) <= 1, qPrintable(QString::number(found[0].left())));
        QVERIFY2(found[0].top() < 300 && found[0].bottom() > 300, qPrintable(QString::number(found[0].top())));
        QVERIFY(found[0].width() > found[0].height());
        const QImage image = shown->render(1.0);
        QVERIFY(poppler::count_pixels(image, QRect(72, 280, 70, 26), dark) > 60);
        QCOMPARE(poppler::count_pixels(image, QRect(72, 280, 70, 26), red), 0);
    }

    // A contents array naming objects the file lacks (a damaged or cut
    // file): the objects a stamp and a signature add must not take their
    // place in the page's content, where a font file or an image's samples
    // read as operators would hide the stamp.
    void stamp_on_contents_naming_missing_objects()
    {
        const QByteArray content = "BT /F1 18 Tf 72 700 Td (Kept words) Tj ET\n";
        QByteArray contents;
        for (int num = 5; num <= 40; ++num)
            contents += QByteArray::number(num) + " 0 R ";
        const QList<QByteArray> objects{
            "<< /Type /Catalog /Pages 2 0 R >>",
            "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 << /Type /Font "
            "/Subtype /Type1 /BaseFont /Helvetica >> >> >> /Contents [4 0 R " + contents + "] >>",
            "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "endstream",
        };
        auto doc = engine::Document::open_memory(fixtures::assemble(objects));
        doc->insert_text(0, QPointF(72, 300), QStringLiteral("Stamp 中文"), 24);
        doc->insert_image(0, QRectF(300, 400, 200, 100), signature_png(ink::band_signature(200, 100)));
        QTemporaryDir dir;
        const QString path = write_saved(dir, *doc);
        QCOMPARE(poppler::qpdf_check(path), 0);
        const qpdf_json::Objects saved_objects(path);
        QVERIFY(saved_objects.valid());
        const QList<QJsonValue> parts =
            saved_objects.elements(saved_objects.first_page().toObject().value(QLatin1String("/Contents")));
        QVERIFY(!parts.isEmpty());
        for (const QJsonValue &part : parts) {
            const QJsonObject dict = part.toObject();
            QVERIFY2(!dict.contains(QLatin1String("/Type")) && !dict.contains(QLatin1String("/Subtype"))
                         && !dict.contains(QLatin1String("/Length1")),
                     qPrintable(QJsonDocument(dict).toJson(QJsonDocument::Compact)));
        }
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString text = engine::Document::open_memory(file.readAll())->load_page(0)->text();
        QCOMPARE(text.count(QLatin1String("Kept words")), 1);
        QCOMPARE(text.count(QStringLiteral("Stamp 中文")), 1);
    }

    // Two pages that share their resources in the ways a file can: the
    // stamp's font goes into the stamped page's resources only, and both
    // pages keep the font their own text uses.
    void stamp_resources_stay_on_their_page_data()
    {
        QTest::addColumn<QByteArray>("pages_entries");
        QTest::addColumn<QByteArray>("page_entries");
        QTest::addColumn<QList<QByteArray>>("extra");
        const QByteArray times = "<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman >>";
        QTest::newRow("inherited, fonts in the dictionary")
            << QByteArray("/Resources << /Font << /F1 " + times + " >> >>") << QByteArray() << QList<QByteArray>();
        QTest::newRow("inherited, fonts an object of their own")
            << QByteArray("/Resources << /Font 6 0 R >>") << QByteArray() << QList<QByteArray>{"<< /F1 " + times + " >>"};
        QTest::newRow("inherited as an object") << QByteArray("/Resources 6 0 R") << QByteArray()
                                                << QList<QByteArray>{"<< /Font << /F1 " + times + " >> >>"};
        QTest::newRow("each page naming one resources object")
            << QByteArray() << QByteArray("/Resources 6 0 R") << QList<QByteArray>{"<< /Font << /F1 " + times + " >> >>"};
        QTest::newRow("each page's own resources, one fonts object")
            << QByteArray() << QByteArray("/Resources << /Font 6 0 R >>") << QList<QByteArray>{"<< /F1 " + times + " >>"};
    }
    void stamp_resources_stay_on_their_page()
    {
        QFETCH(QByteArray, pages_entries);
        QFETCH(QByteArray, page_entries);
        QFETCH(QList<QByteArray>, extra);
        QList<QByteArray> objects{
            "<< /Type /Catalog /Pages 2 0 R >>",
            "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /MediaBox [0 0 612 792] " + pages_entries + " >>",
            "<< /Type /Page /Parent 2 0 R /Contents 5 0 R " + page_entries + " >>",
            "<< /Type /Page /Parent 2 0 R /Contents 5 0 R " + page_entries + " >>",
        };
        const QByteArray content = "BT /F1 24 Tf 72 700 Td (Shared words) Tj ET\n";
        objects << "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "endstream";
        objects += extra;
        QTemporaryDir dir;
        auto doc = engine::Document::open_memory(fixtures::assemble(objects));
        doc->insert_text(0, QPointF(72, 300), QStringLiteral("Stamp"), 14);
        const QString path = write_saved(dir, *doc);
        QCOMPARE(poppler::qpdf_check(path), 0);
        auto fonts = [&](int page) {
            return QString::fromUtf8(poppler::run(QStringLiteral("pdffonts"),
                                                  {QStringLiteral("-f"), QString::number(page), QStringLiteral("-l"),
                                                   QString::number(page), path})
                                         .out);
        };
        const QString first = fonts(1);
        const QString second = fonts(2);
        QVERIFY2(first.contains(QLatin1String("Helvetica")) && first.contains(QLatin1String("Times-Roman")),
                 qPrintable(first));
        QVERIFY2(!second.contains(QLatin1String("Helvetica")) && second.contains(QLatin1String("Times-Roman")),
                 qPrintable(second));
        QVERIFY(poppler::page_text(path, 1).contains(QLatin1String("Shared words")));
        QVERIFY(poppler::page_text(path, 1).contains(QLatin1String("Stamp")));
        QVERIFY(poppler::page_text(path, 2).contains(QLatin1String("Shared words")));
    }

    void errors_carry_a_message_data()
    {
        QTest::addColumn<int>("what");
        QTest::addRow("text on a page that does not exist") << 0;
        QTest::addRow("image on a page that does not exist") << 1;
        QTest::addRow("image bytes that are no image") << 2;
        QTest::addRow("character no font has") << 3;
        QTest::addRow("position not a number") << 4;
    }
    void errors_carry_a_message()
    {
        QFETCH(int, what);
        auto doc = engine::Document::open_memory(fixtures::make_numbered_pdf(1));
        const QByteArray png = signature_png(ink::band_signature(20, 10));
        try {
            switch (what) {
            case 0: doc->insert_text(5, QPointF(10, 10), QStringLiteral("x"), 12); break;
            case 1: doc->insert_image(-1, QRectF(0, 0, 10, 10), png); break;
            case 2: doc->insert_image(0, QRectF(0, 0, 10, 10), QByteArray("not an image")); break;
            case 3: doc->insert_text(0, QPointF(10, 10), QStringLiteral("a\uE000b"), 12); break;
            case 4: doc->insert_text(0, QPointF(qQNaN(), 10), QStringLiteral("x"), 12); break;
            }
            QFAIL("no error");
        } catch (const engine::Error &error) {
            QVERIFY(!error.message().isEmpty());
            if (what == 3)
                QVERIFY(error.message().contains(QStringLiteral("U+E000")));
        }
        // The document is still usable after a failed edit.
        doc->insert_text(0, QPointF(10, 10), QStringLiteral("ok"), 12);
    }

    // Serializing reads the document without changing it; the bytes open as
    // an independent copy with the same pages.
    void serialize_makes_an_independent_copy()
    {
        auto doc = engine::Document::open_memory(fixtures::make_numbered_pdf(4));
        const QByteArray first = doc->serialize();
        auto copy = engine::Document::open_memory(first);
        QCOMPARE(copy->page_count(), 4);
        copy->insert_text(1, QPointF(50, 50), QStringLiteral("Only in the copy"), 12);
        QCOMPARE(doc->serialize(), first);
        QVERIFY(!first.contains("Only in the copy"));
    }

    void save_options_data()
    {
        QTest::addColumn<int>("garbage");
        QTest::addColumn<bool>("compress");
        QTest::addColumn<bool>("object_streams"); // the input has them
        QTest::newRow("garbage 4, deflate") << 4 << true << false;
        QTest::newRow("defaults") << 0 << false << false;
        QTest::newRow("object streams, garbage 4, deflate") << 4 << true << true;
        QTest::newRow("object streams, garbage 2") << 2 << false << true;
        QTest::newRow("object streams, defaults") << 0 << false << true;
    }
    void save_options()
    {
        QFETCH(int, garbage);
        QFETCH(bool, compress);
        QFETCH(bool, object_streams);
        QTemporaryDir dir;
        QByteArray input = fixtures::make_numbered_pdf(3);
        if (object_streams) {
            // Packed by qpdf, its content streams left uncompressed.
            const QString plain = dir.filePath(QStringLiteral("plain.pdf"));
            const QString packed = dir.filePath(QStringLiteral("packed.pdf"));
            QVERIFY(fixtures::write_file(plain, input));
            const poppler::Result r = poppler::run(
                QStringLiteral("qpdf"),
                {QStringLiteral("--object-streams=generate"), QStringLiteral("--compress-streams=n"), plain, packed});
            if (r.exit_code == -1)
                QSKIP("qpdf is not available");
            QFile file(packed);
            QVERIFY(file.open(QIODevice::ReadOnly));
            input = file.readAll();
        }
        auto doc = engine::Document::open_memory(input);
        doc->insert_text(0, QPointF(50, 50), QStringLiteral("Added"), 12);
        const engine::Document::SaveOptions options{garbage, compress};
        const QByteArray bytes = doc->save_to_memory(options);
        // A whole file, never an incremental update.
        QCOMPARE(bytes.count("startxref"), 1);
        QVERIFY(!bytes.contains("/Prev"));
        QCOMPARE(bytes.contains("(Page 2) Tj"), !compress);
        const QString path = dir.filePath(QStringLiteral("saved.pdf"));
        doc->save(path, options);
        QCOMPARE(poppler::qpdf_check(path), 0);
        QCOMPARE(poppler::page_count(path), 3);
        QVERIFY(poppler::page_text(path, 1).contains(QStringLiteral("Added")));
        // A collected save keeps the object streams; an uncollected one is
        // MuPDF's, which writes none.
        const bool packed = object_streams && garbage >= 2;
        QCOMPARE(bytes.contains("/Type/ObjStm"), packed);
        QCOMPARE(poppler::compressed_objects(path) > 0, packed);
    }

    void save_reports_mupdf_errors()
    {
        auto doc = engine::Document::open_memory(fixtures::make_numbered_pdf(1));
        QVERIFY_THROWS_EXCEPTION(engine::Error, doc->save(QStringLiteral("/nonexistent-dir/x.pdf"), {}));
    }
};

QTEST_MAIN(EditTest)
#include "tst_edit.moc"
