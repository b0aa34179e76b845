// Annotations beneath a stamp: a saved page shows each stamp's ink where the
// view drew it, over form fields and other annotations, as poppler and
// MuPDF render it; the annotations no stamp touches stay live.

#include "engine/engine.h"
#include "engine/stamp_layout.h"
#include "engine/write/flatten_choice.h"
#include "output/save.h"
#include "poppler.h"
#include "qpdf_json.h"
#include "support/fixtures.h"

#include <QTemporaryDir>
#include <QTest>

namespace {

// An annotation of the fixture page. Its dictionary names annotation k of
// the same page as "@k".
struct Annot
{
    QByteArray dict;        // entries, without << >>
    QByteArray appearance;  // the normal appearance's content; empty: none
    QRectF box;             // the appearance's /BBox
    bool on_page = true;    // in the page's /Annots (a parent field is not)
    bool field = false;     // in the form's /Fields
};

// A letter page holding `annots`. Objects: 1 catalog, 2 pages, 3 Helvetica,
// 4 the page, 5 its (empty) content, then each annotation and its
// appearance.
QByteArray page_with(const QList<Annot> &annots, bool need_appearances = false)
{
    auto ref = [](qsizetype k) { return QByteArray::number(6 + 2 * k) + " 0 R"; };
    QByteArray on_page, fields;
    QList<QByteArray> objects;
    for (qsizetype i = 0; i < annots.size(); ++i) {
        const Annot &a = annots[i];
        QByteArray dict = a.dict;
        for (qsizetype k = annots.size() - 1; k >= 0; --k)
            dict.replace("@" + QByteArray::number(k), ref(k));
        if (!a.appearance.isEmpty())
            dict += " /AP << /N " + QByteArray::number(7 + 2 * i) + " 0 R >>";
        objects << "<< " + dict + (a.on_page ? " /P 4 0 R" : "") + " >>";
        const QRectF &b = a.box;
        objects << "<< /Type /XObject /Subtype /Form /BBox [" + QByteArray::number(b.left()) + ' '
                       + QByteArray::number(b.top()) + ' ' + QByteArray::number(b.right()) + ' '
                       + QByteArray::number(b.bottom()) + "] /Resources << /Font << /Helv 3 0 R >> "
                       + "/ExtGState << /Mul << /BM /Multiply >> >> >> /Length "
                       + QByteArray::number(a.appearance.size()) + " >>\nstream\n" + a.appearance + "\nendstream";
        if (a.on_page)
            on_page += ref(i) + ' ';
        if (a.field)
            fields += ref(i) + ' ';
    }
    objects.prepend("<< /Length 0 >>\nstream\n\nendstream");
    objects.prepend("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> "
                    "/Contents 5 0 R /Annots ["
                    + on_page + "] >>");
    objects.prepend("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    objects.prepend("<< /Type /Pages /Kids [4 0 R] /Count 1 >>");
    objects.prepend("<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [" + fields
                    + "] /DA (/Helv 0 Tf 0 g) /DR << /Font << /Helv 3 0 R >> >>"
                    + (need_appearances ? " /NeedAppearances true" : "") + " >> >>");
    return fixtures::assemble(objects);
}

// The stamp and the signature every case places (page space).
const QPointF stamp_at(100, 200);
constexpr double stamp_size = 18;
const QRectF signature_rect(320, 420, 150, 48);

// Where the stamp's glyphs are, in page space.
QRectF stamp_area()
{
    const engine::StampLayout layout = engine::layout_stamp(QStringLiteral("APPROVED"), stamp_size);
    return QRectF(stamp_at.x(), stamp_at.y() - layout.ascent, layout.advance, layout.ascent + layout.descent);
}

QRect pixels(const QRectF &page_rect, double scale)
{
    return QRectF(page_rect.topLeft() * scale, page_rect.size() * scale).toAlignedRect();
}

// A PDF rectangle of the letter page in page space.
QRectF from_pdf(double x0, double y0, double x1, double y1)
{
    return QRectF(QPointF(x0, 792 - y1), QPointF(x1, 792 - y0));
}

bool dark(QRgb p)
{
    return qGray(p) < 80;
}

bool yellow(QRgb p)
{
    return qRed(p) > 200 && qGreen(p) > 200 && qBlue(p) < 80;
}

bool cyan(QRgb p)
{
    return qRed(p) < 80 && qGreen(p) > 200 && qBlue(p) > 200;
}

bool green(QRgb p)
{
    return qRed(p) < 80 && qGreen(p) > 100 && qBlue(p) < 80;
}

using ColourTest = bool (*)(QRgb);

// `pdf` with the stamp (or else the signature) placed and saved, as the
// window saves it.
QByteArray stamped(const QByteArray &pdf, bool signature)
{
    const std::unique_ptr<engine::Document> doc = engine::Document::open_memory(pdf);
    if (signature)
        doc->insert_image(0, signature_rect,
                          signature_png(ink::band_signature(int(signature_rect.width()), int(signature_rect.height()))));
    else
        doc->insert_text(0, stamp_at, QStringLiteral("APPROVED"), stamp_size);
    return doc->save_to_memory(engine::Document::SaveOptions{4, true});
}

// The page rendered by poppler and by MuPDF at 144 dpi.
QList<QImage> renders(const QTemporaryDir &dir, const QByteArray &saved)
{
    const QString path = dir.filePath(QStringLiteral("saved.pdf"));
    fixtures::write_file(path, saved);
    return {poppler::render(path, 1, 144),
            engine::Document::open_memory(saved)->load_page(0)->render(2.0).convertToFormat(QImage::Format_RGB32)};
}

QStringList nm_of_annots(const qpdf_json::Objects &objects)
{
    QStringList names;
    for (const QJsonValue &annot : objects.elements(objects.first_page().toObject().value(QLatin1String("/Annots"))))
        names << qpdf_json::text(annot.toObject().value(QLatin1String("/NM")));
    return names;
}

// Each top-level field's name, with ":<n>" where it has n kids.
QStringList field_tree(const qpdf_json::Objects &objects)
{
    QStringList out;
    for (const QJsonValue &field : objects.elements(objects.at(QStringLiteral("/Root/AcroForm/Fields")))) {
        QString entry = qpdf_json::text(field.toObject().value(QLatin1String("/T")));
        if (field.toObject().contains(QLatin1String("/Kids")))
            entry += QLatin1Char(':') + QString::number(objects.elements(field.toObject().value(QLatin1String("/Kids"))).size());
        out << entry;
    }
    return out;
}

const QByteArray yellow_box = "1 1 0 rg 0 0 230 60 re f BT /Helv 12 Tf 0 g 4 6 Td (Jane Doe) Tj ET";
const QRectF field_box(0, 0, 230, 60);
// The field under the stamp (PDF [90 560 320 620]) and one far below it.
const QByteArray covering_rect = " /Rect [90 560 320 620]";
const QByteArray elsewhere_rect = " /Rect [90 100 320 160]";
const QByteArray magenta_box = "1 0 1 rg 0 0 230 60 re f";

} // namespace

Q_DECLARE_METATYPE(QList<Annot>)
Q_DECLARE_METATYPE(ColourTest)

class FlattenTest : public QObject
{
    Q_OBJECT

private slots:
    void choice_data()
    {
        QTest::addColumn<QList<QRectF>>("rects");
        QTest::addColumn<QRectF>("area");
        QTest::addColumn<QList<bool>>("chosen");

        const QRectF area(100, 100, 50, 20);
        QTest::newRow("none there") << QList<QRectF>{QRectF(0, 0, 10, 10)} << area << QList<bool>{false};
        QTest::newRow("edge to edge is no overlap")
            << QList<QRectF>{QRectF(150, 100, 10, 20), QRectF(100, 80, 50, 20)} << area << QList<bool>{false, false};
        QTest::newRow("overlapped, y up as in PDF")
            << QList<QRectF>{QRectF(QPointF(90, 130), QPointF(120, 110))} << area << QList<bool>{true};
        // Drawn before one that goes beneath the stamp and overlapping it:
        // it must go beneath too, or it would come to lie over it.
        QTest::newRow("under a flattened one")
            << QList<QRectF>{QRectF(0, 0, 97, 97), QRectF(95, 95, 20, 20)} << area << QList<bool>{true, true};
        // Drawn after it: it stays over it, as before.
        QTest::newRow("over a flattened one stays")
            << QList<QRectF>{QRectF(95, 95, 20, 20), QRectF(0, 0, 97, 97)} << area << QList<bool>{true, false};
        QTest::newRow("under one under a flattened one")
            << QList<QRectF>{QRectF(0, 0, 20, 20), QRectF(10, 10, 85, 85), QRectF(90, 90, 20, 20)} << area
            << QList<bool>{true, true, true};
    }

    void choice()
    {
        QFETCH(QList<QRectF>, rects);
        QFETCH(QRectF, area);
        QFETCH(QList<bool>, chosen);
        QCOMPARE(engine::annotations_to_flatten(rects, area), chosen);
    }

    // The stamp's ink shows in both renders as on a page without
    // annotations, the flattened annotations' own colour still shows, they
    // have left /Annots (with their popups) and the field tree, and the rest
    // stays live.
    void stamp_shows_over_annotations_data()
    {
        QTest::addColumn<QList<Annot>>("annots");
        QTest::addColumn<bool>("need_appearances");
        QTest::addColumn<bool>("signature");
        QTest::addColumn<QRectF>("colour_area");
        QTest::addColumn<ColourTest>("colour");
        QTest::addColumn<QStringList>("annots_after");
        QTest::addColumn<QStringList>("fields_after");

        const QByteArray field = "/Type /Annot /Subtype /Widget /FT /Tx /F 4 /DA (/Helv 12 Tf 0 g) /MK << /BG [1 1 0] >>";
        QTest::newRow("filled field with a background under a stamp")
            << QList<Annot>{{field + " /NM (a0) /T (covered) /V (Jane Doe)" + covering_rect, yellow_box, field_box, true, true},
                            {field + " /NM (a1) /T (elsewhere) /V (John)" + elsewhere_rect, magenta_box, field_box, true, true}}
            << false << false << from_pdf(90, 560, 320, 620) << ColourTest(yellow) << QStringList{"a1"}
            << QStringList{"elsewhere"};
        // MuPDF makes the appearance when the page loads; that is what the
        // view shows and what goes into the page.
        QTest::newRow("field without an appearance under a stamp")
            << QList<Annot>{{field + " /NM (a0) /T (covered) /V (Jane Doe)" + covering_rect, {}, {}, true, true}}
            << true << false << from_pdf(90, 560, 320, 620) << ColourTest(yellow) << QStringList{}
            << QStringList{};
        QTest::newRow("widget of a field with another widget elsewhere")
            << QList<Annot>{{"/FT /Tx /T (both) /V (Jane Doe) /DA (/Helv 12 Tf 0 g) /Kids [@1 @2]", {}, {}, false, true},
                            {"/Type /Annot /Subtype /Widget /F 4 /NM (a1) /Parent @0" + covering_rect, yellow_box, field_box},
                            {"/Type /Annot /Subtype /Widget /F 4 /NM (a2) /Parent @0" + elsewhere_rect, magenta_box, field_box}}
            << false << false << from_pdf(90, 560, 320, 620) << ColourTest(yellow) << QStringList{"a2"}
            << QStringList{"both:1"};
        QTest::newRow("only widget of a parent field")
            << QList<Annot>{{"/FT /Tx /T (alone) /V (Jane Doe) /Kids [@1]", {}, {}, false, true},
                            {"/Type /Annot /Subtype /Widget /F 4 /NM (a1) /Parent @0" + covering_rect, yellow_box, field_box}}
            << false << false << from_pdf(90, 560, 320, 620) << ColourTest(yellow) << QStringList{} << QStringList{};
        // Signature: PDF [320 322 470 372].
        QTest::newRow("free text with a popup under a signature")
            << QList<Annot>{{"/Type /Annot /Subtype /FreeText /F 4 /NM (a0) /Contents (Note) /DA (/Helv 12 Tf 0 g) "
                             "/Rect [300 300 500 400] /Popup @1",
                             "0 1 1 rg 0 0 200 100 re f", QRectF(0, 0, 200, 100)},
                            {"/Type /Annot /Subtype /Popup /NM (a1) /Parent @0 /Rect [400 600 560 700]", {}, {}},
                            {"/Type /Annot /Subtype /Link /NM (a2) /Rect [330 330 360 360] /Border [0 0 0] "
                             "/A << /S /URI /URI (https://example.org/) >>", {}, {}}}
            << false << true << from_pdf(300, 300, 500, 400) << ColourTest(cyan) << QStringList{"a2"}
            << QStringList{};
        QTest::newRow("highlight under a signature")
            << QList<Annot>{{"/Type /Annot /Subtype /Highlight /F 4 /NM (a0) /Rect [310 330 480 360] "
                             "/QuadPoints [310 360 480 360 310 330 480 330] /C [1 1 0]",
                             "/Mul gs 1 1 0 rg 0 0 170 30 re f", QRectF(0, 0, 170, 30)}}
            << false << true << from_pdf(310, 330, 480, 360) << ColourTest(yellow) << QStringList{}
            << QStringList{};
        // Green is drawn first and lies partly under yellow, which the stamp
        // overlaps: both go beneath it, green first.
        QTest::newRow("annotation under a flattened one")
            << QList<Annot>{{"/Type /Annot /Subtype /Square /F 4 /NM (a0) /Rect [40 590 95 650]",
                             "0 0.6 0 rg 0 0 55 60 re f", QRectF(0, 0, 55, 60)},
                            {"/Type /Annot /Subtype /Square /F 4 /NM (a1) /Rect [90 560 320 620]", yellow_box, field_box},
                            {"/Type /Annot /Subtype /Square /F 4 /NM (a2) /Rect [400 100 460 160]",
                             "0 0.6 0 rg 0 0 60 60 re f", QRectF(0, 0, 60, 60)}}
            << false << false << from_pdf(40, 620, 89, 650) << ColourTest(green) << QStringList{"a2"}
            << QStringList{};
    }

    void stamp_shows_over_annotations()
    {
        QFETCH(QList<Annot>, annots);
        QFETCH(bool, need_appearances);
        QFETCH(bool, signature);
        QFETCH(QRectF, colour_area);
        QFETCH(ColourTest, colour);
        QFETCH(QStringList, annots_after);
        QFETCH(QStringList, fields_after);

        QTemporaryDir dir;
        const double scale = 2.0;
        const QRect ink_area = pixels(signature ? signature_rect : stamp_area(), scale);
        const QList<QImage> bare = renders(dir, stamped(page_with({}), signature));
        const QByteArray saved = stamped(page_with(annots, need_appearances), signature);
        const QList<QImage> shown = renders(dir, saved);
        QCOMPARE(shown.size(), 2);
        for (int r = 0; r < 2; ++r) {
            const char *reader = r == 0 ? "poppler" : "MuPDF";
            QVERIFY2(!shown[r].isNull(), reader);
            const int expected = poppler::count_pixels(bare[r], ink_area, dark);
            QVERIFY2(expected > 100, reader);
            const int ink = poppler::count_pixels(shown[r], ink_area, dark);
            QVERIFY2(ink >= expected * 9 / 10, qPrintable(QStringLiteral("%1: %2 of %3 dark pixels")
                                                               .arg(QLatin1String(reader)).arg(ink).arg(expected)));
            QVERIFY2(poppler::count_pixels(shown[r], pixels(colour_area, scale), colour) > 100, reader);
        }

        const QString path = dir.filePath(QStringLiteral("saved.pdf"));
        QCOMPARE(poppler::qpdf_check(path), 0);
        const qpdf_json::Objects objects(path);
        QVERIFY(objects.valid());
        QCOMPARE(nm_of_annots(objects), annots_after);
        QCOMPARE(field_tree(objects), fields_after);
    }

    // Drawn over the flattened yellow field, the green square drawn before
    // it still lies beneath it where they overlap.
    void flattened_annotations_keep_their_order()
    {
        const QList<Annot> annots{
            {"/Type /Annot /Subtype /Square /F 4 /NM (a0) /Rect [40 590 95 650]", "0 0.6 0 rg 0 0 55 60 re f",
             QRectF(0, 0, 55, 60)},
            {"/Type /Annot /Subtype /Square /F 4 /NM (a1) /Rect [90 560 320 620]", yellow_box, field_box}};
        QTemporaryDir dir;
        const QList<QImage> shown = renders(dir, stamped(page_with(annots), false));
        const QRect overlap = pixels(from_pdf(91, 591, 94, 619), 2.0);
        for (const QImage &image : shown)
            QCOMPARE(poppler::count_pixels(image, overlap, yellow), overlap.width() * overlap.height());
    }

    // What the flags keep from the view stays as it was: not drawn, not
    // flattened.
    void hidden_annotation_stays()
    {
        const QList<Annot> annots{{"/Type /Annot /Subtype /Square /F 2 /NM (a0) /Rect [90 560 320 620]", yellow_box,
                                   field_box},
                                  {"/Type /Annot /Subtype /Square /F 32 /NM (a1) /Rect [90 560 320 620]", yellow_box,
                                   field_box}};
        QTemporaryDir dir;
        const QList<QImage> shown = renders(dir, stamped(page_with(annots), false));
        for (const QImage &image : shown)
            QCOMPARE(poppler::count_pixels(image, pixels(from_pdf(90, 560, 320, 620), 2.0), yellow), 0);
        const qpdf_json::Objects objects(dir.filePath(QStringLiteral("saved.pdf")));
        QCOMPARE(nm_of_annots(objects), (QStringList{"a0", "a1"}));
    }
};

QTEST_MAIN(FlattenTest)
#include "tst_flatten.moc"
