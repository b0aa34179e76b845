// "Save PDF" keeps the layout of the file it was given: a document read with
// object streams is saved with object streams and a cross-reference stream,
// about as small as qpdf packs the same saved file; one without them keeps
// a classic cross-reference table. Either way the file is sound for qpdf and
// poppler extracts every page's text and every stamp.

#include "app/pdf_reader.h"
#include "engine/engine.h"
#include "output_session.h"
#include "poppler.h"
#include "support/fixtures.h"

#include <QFile>
#include <QRegularExpression>
#include <QTest>

namespace {

QByteArray read_file(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// What the last startxref of `pdf` points at: "table" for a classic
// cross-reference table, "stream" for an object whose dictionary has
// /Type /XRef, anything else as it is found.
QString cross_reference_kind(const QByteArray &pdf)
{
    const qsizetype at = pdf.lastIndexOf("startxref");
    if (at < 0)
        return QStringLiteral("no startxref");
    bool ok = false;
    const qsizetype offset = pdf.mid(at + 9, 24).trimmed().split('\n').value(0).trimmed().toLongLong(&ok);
    if (!ok || offset < 0 || offset >= pdf.size())
        return QStringLiteral("startxref out of the file");
    const QByteArray there = pdf.mid(offset, 400);
    if (there.startsWith("xref"))
        return QStringLiteral("table");
    static const QRegularExpression xref_stream(QStringLiteral("^\\d+\\s+\\d+\\s+obj\\s*<<.*/Type\\s*/XRef\\b"),
                                                QRegularExpression::DotMatchesEverythingOption);
    if (xref_stream.match(QString::fromLatin1(there)).hasMatch())
        return QStringLiteral("stream");
    return QString::fromLatin1(there.left(40));
}

// A document of `pages` pages of text, each with its own font dictionary and
// a few small objects, so that most of its objects are not streams.
QByteArray text_document(int pages)
{
    QList<fixtures::Page> list;
    for (int p = 0; p < pages; ++p) {
        fixtures::Page page;
        for (int line = 0; line < 8; ++line)
            page.texts << fixtures::Text{50, 80 + 20.0 * line, 11,
                                         QStringLiteral("Page %1 line %2 of the report").arg(p + 1).arg(line + 1)};
        list << page;
    }
    return fixtures::make_pdf(list);
}

// `plain` rewritten by qpdf with its objects packed into object streams;
// empty when qpdf is missing.
QByteArray packed(const Session &s, const QByteArray &plain)
{
    const QString in = s.path(QStringLiteral("plain-input.pdf"));
    const QString out = s.path(QStringLiteral("packed-input.pdf"));
    if (!fixtures::write_file(in, plain))
        return {};
    const poppler::Result r =
        poppler::run(QStringLiteral("qpdf"), {QStringLiteral("--object-streams=generate"), in, out});
    return r.exit_code == 0 ? read_file(out) : QByteArray();
}

} // namespace

class ObjectStreamsTest : public QObject
{
    Q_OBJECT

private slots:
    void layout_kept_data()
    {
        QTest::addColumn<bool>("object_streams");
        QTest::addColumn<int>("pages");
        QTest::addColumn<int>("stamps");
        QTest::addColumn<bool>("signature");
        QTest::addColumn<bool>("over_open_file");
        for (bool packed_input : {true, false}) {
            const char *layout = packed_input ? "object streams" : "classic table";
            QTest::addRow("%s, no stamps", layout) << packed_input << 3 << 0 << false << false;
            QTest::addRow("%s, stamps and a signature", layout) << packed_input << 3 << 3 << true << false;
            QTest::addRow("%s, over the open file", layout) << packed_input << 3 << 3 << false << true;
            // More objects than one object stream holds.
            QTest::addRow("%s, 150 pages", layout) << packed_input << 150 << 5 << true << false;
        }
    }
    void layout_kept()
    {
        QFETCH(bool, object_streams);
        QFETCH(int, pages);
        QFETCH(int, stamps);
        QFETCH(bool, signature);
        QFETCH(bool, over_open_file);

        Session s;
        QByteArray input = text_document(pages);
        if (object_streams) {
            input = packed(s, input);
            if (input.isEmpty())
                QSKIP("qpdf is not available");
            QCOMPARE(cross_reference_kind(input), QStringLiteral("stream"));
        }
        QVERIFY(s.open(input));
        for (int i = 0; i < stamps; ++i)
            s.stamp(i % pages, QStringLiteral("Stamp%1").arg(i + 1), 300, 400 + 20 * i, 12);
        if (signature)
            s.sign(pages - 1, QRectF(300, 600, 120, 50));
        const QString saved = over_open_file ? s.path(QStringLiteral("report.pdf")) : s.path(QStringLiteral("out.pdf"));
        s.save_as(saved);
        QVERIFY2(s.warnings().isEmpty(), qPrintable(s.warnings().value(0).text));
        QCOMPARE(s.window.current_filename, saved);

        const QByteArray bytes = read_file(saved);
        QCOMPARE(poppler::qpdf_check(saved), 0);
        QCOMPARE(poppler::page_count(saved), pages);
        if (object_streams) {
            QCOMPARE(cross_reference_kind(bytes), QStringLiteral("stream"));
            QVERIFY(poppler::compressed_objects(saved) > pages);
            QVERIFY(!bytes.contains("\ntrailer"));
        } else {
            QCOMPARE(cross_reference_kind(bytes), QStringLiteral("table"));
            QCOMPARE(poppler::compressed_objects(saved), 0);
        }
        for (int page : {1, pages / 2 + 1, pages})
            QVERIFY2(poppler::page_text(saved, page).contains(QStringLiteral("Page %1 line 8").arg(page)),
                     qPrintable(poppler::page_text(saved, page)));
        for (int i = 0; i < stamps; ++i)
            QVERIFY2(poppler::page_text(saved, i % pages + 1).contains(QStringLiteral("Stamp%1").arg(i + 1)),
                     qPrintable(QStringLiteral("Stamp%1 missing").arg(i + 1)));
        if (signature) {
            // The signature, with its transparency as a soft mask.
            const QStringList images = poppler::image_list(saved);
            QCOMPARE(images.size(), 2);
            QCOMPARE(images.value(0).split(QLatin1Char(' '), Qt::SkipEmptyParts).value(2), QStringLiteral("image"));
            QCOMPARE(images.value(1).split(QLatin1Char(' '), Qt::SkipEmptyParts).value(2), QStringLiteral("smask"));
        }
    }

    // The saved file is about as small as qpdf's own packing of it: what is
    // written into object streams is compressed, the streams are not stored
    // twice, and what nothing references is left out.
    void size_near_qpdf()
    {
        Session s;
        const QByteArray input = packed(s, text_document(200));
        if (input.isEmpty())
            QSKIP("qpdf is not available");
        QVERIFY(s.open(input));
        s.stamp(0, QStringLiteral("APPROVED"), 300, 400, 24);
        s.sign(0, QRectF(300, 600, 120, 50));
        const QString saved = s.path(QStringLiteral("out.pdf"));
        s.save_as(saved);
        QVERIFY2(s.warnings().isEmpty(), qPrintable(s.warnings().value(0).text));

        const QByteArray ours = read_file(saved);
        const QByteArray theirs = packed(s, ours);
        QVERIFY(!theirs.isEmpty());
        QVERIFY2(ours.size() <= theirs.size() * 105 / 100,
                 qPrintable(QStringLiteral("%1 bytes, qpdf %2").arg(ours.size()).arg(theirs.size())));
    }
};

QTEST_MAIN(ObjectStreamsTest)
#include "tst_object_streams.moc"
