// What "Save PDF" records about the save: the modification dates in Info and
// XMP, a new second /ID element for every save, an XMP packet that stays
// readable; and a stamped copy that makes no PDF/A claim it breaks. Read
// back with poppler and qpdf.

#include "app/pdf_reader.h"
#include "output_session.h"
#include "poppler.h"
#include "support/fixtures.h"
#include "support/signed_pdf.h"

#include <QTest>
#include <QTimeZone>
#include <QXmlStreamReader>

namespace {

// Builds the packet with fixed 2020 dates, so a save that leaves a date alone can be told from one
// that updates it. It holds no xmp:MetadataDate, so one found in a saved file was added by the
// save. The PDF/A claim sits in an rdf:Description of its own.
QByteArray xmp_packet(bool pdfa)
{
    QByteArray description =
        "<rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\">"
        "<xmp:CreateDate>2020-01-01T00:00:00Z</xmp:CreateDate>"
        "<xmp:ModifyDate>2020-01-01T00:00:00Z</xmp:ModifyDate></rdf:Description>";
    if (pdfa)
        description += "<rdf:Description rdf:about=\"\" xmlns:pdfaid=\"http://www.aiim.org/pdfa/ns/id/\">"
                       "<pdfaid:part>1</pdfaid:part><pdfaid:conformance>B</pdfaid:conformance></rdf:Description>";
    return "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
           "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
           + description + "</rdf:RDF></x:xmpmeta>\n<?xpacket end=\"w\"?>";
}

// Picks the variant make_input() writes. The tests fill it by position, as in Input{id, true,
// compressed_xmp, false}, so the order of the fields matters: a swap would still compile, as all
// four are bool.
struct Input
{
    bool id = true;
    // When false, only the catalog's /Metadata reference goes; object 5 is still written, so Info
    // keeps its number 6.
    bool xmp = true;
    bool compressed_xmp = false;
    // Adds the claim of part 1, conformance B to the packet; it changes nothing else in the file.
    bool pdfa = false;
};

// One page of vector content only (no font, so a PDF/A claim of it holds),
// with an Info dictionary and, as asked, an XMP packet and an /ID.
QByteArray make_input(const Input &in)
{
    const QByteArray content = "0 0 1 rg 72 600 200 100 re f\n";
    // Settled before the object list is built, because /Length is taken from the size of this
    // array: it has to be the compressed size when the stream is compressed.
    QByteArray xmp = xmp_packet(in.pdfa);
    QByteArray xmp_dict = "<< /Type /Metadata /Subtype /XML";
    if (in.compressed_xmp) {
        xmp = qCompress(xmp).mid(4);  // a zlib stream, without Qt's length prefix
        xmp_dict += " /Filter /FlateDecode";
    }
    // The position in this list is the object number the references count on: 1 catalog, 2 page
    // tree, 3 page, 4 content, 5 XMP, 6 Info. An entry added anywhere but at the end would break
    // them.
    QList<QByteArray> objects = {
        "<< /Type /Catalog /Pages 2 0 R" + QByteArray(in.xmp ? " /Metadata 5 0 R" : "") + " >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << >> >>",
        "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "endstream",
        xmp_dict + " /Length " + QByteArray::number(xmp.size()) + " >>\nstream\n" + xmp + "\nendstream",
        "<< /Title (Report) /CreationDate (D:20200101000000Z) /ModDate (D:20200101000000Z) >>",
    };
    QByteArray pdf = fixtures::assemble(objects, "1.4");
    QByteArray trailer = "/Root 1 0 R /Info 6 0 R";
    // Both elements start out equal, so a test can see that a save keeps the first and replaces
    // the second.
    if (in.id)
        trailer += " /ID [<00112233445566778899aabbccddeeff> <00112233445566778899aabbccddeeff>]";
    // Swaps the end of the assembled trailer for one with /Info and, if asked, /ID. It depends on
    // that exact text; if it did not match, the input would silently lack both. The trailer comes
    // after the cross-reference table, so making it longer moves no object.
    pdf.replace("/Root 1 0 R >>", trailer + " >>");
    return pdf;
}

// Returns both elements as lowercase hex digits, or an empty list if the trailer shows no /ID in
// that form. Callers therefore check for a size of 2 or 0.
QStringList trailer_id(const QString &pdf)
{
    const poppler::Result r =
        poppler::run(QStringLiteral("qpdf"), {QStringLiteral("--show-object=trailer"), pdf});
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("/ID \\[ <([0-9a-f]*)> <([0-9a-f]*)> \\]")).match(QString::fromUtf8(r.out));
    return m.hasMatch() ? QStringList{m.captured(1), m.captured(2)} : QStringList();
}

// pdfinfo's raw ModDate as a date.
QDateTime info_mod_date(const QString &pdf)
{
    // With -rawdates pdfinfo prints the date string as stored in the file, so the zone can be read
    // from it and is not lost in a formatted local time.
    const poppler::Result r = poppler::run(QStringLiteral("pdfinfo"), {QStringLiteral("-rawdates"), pdf});
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("^ModDate:\\s+D:(\\d{14})(Z|[+-]\\d\\d'\\d\\d'?)"),
                           QRegularExpression::MultilineOption)
            .match(QString::fromUtf8(r.out));
    // A missing ModDate, or one without a zone, gives a null date.
    if (!m.hasMatch())
        return QDateTime();
    // Parsed as if it were local time, but only its date and time of day are used below, where
    // they are joined with the zone from the file.
    QDateTime local = QDateTime::fromString(m.captured(1), QStringLiteral("yyyyMMddHHmmss"));
    const QString zone = m.captured(2);
    int offset = 0;
    // The offset in seconds. For "+02'00'" mid(1, 2) is 02 and mid(4, 2) is 00, so (2 * 60 + 0) *
    // 60 = 7200; "-05'30'" gives -19800.
    if (zone != QLatin1String("Z"))
        offset = (zone.mid(1, 2).toInt() * 60 + zone.mid(4, 2).toInt()) * 60 * (zone[0] == QLatin1Char('-') ? -1 : 1);
    return QDateTime(local.date(), local.time(), QTimeZone(offset));
}

// The XMP packet as poppler reads it, and the text of its xmp:`name`.
QString xmp_value(const QByteArray &xmp, const QString &name, QString *error)
{
    QXmlStreamReader reader(xmp);
    QString value;
    // Reads to the end even after a match, so that broken XML anywhere in the packet is reported.
    // If the element occurs twice, the last one wins.
    while (!reader.atEnd()) {
        // Compares the namespace and not the prefix, so a save may write the property under
        // another prefix.
        if (reader.readNext() == QXmlStreamReader::StartElement
            && reader.namespaceUri() == QLatin1String("http://ns.adobe.com/xap/1.0/") && reader.name() == name)
            value = reader.readElementText();
    }
    // Set only on failure and never cleared, so one string passed to several calls keeps an
    // earlier error.
    if (reader.hasError())
        *error = reader.errorString();
    return value;
}

// The dictionary of the catalog's /Metadata stream, as qpdf shows it.
QString metadata_dict(const QString &pdf)
{
    // Takes an object number or the word "trailer", both of which qpdf accepts here.
    const auto show = [&](const QString &object) {
        return QString::fromUtf8(
            poppler::run(QStringLiteral("qpdf"), {QStringLiteral("--show-object=") + object, pdf}).out);
    };
    // Holds only the pattern; %1 is replaced by the key before each use. Only references of
    // generation 0 match.
    const QRegularExpression ref(QStringLiteral("/%1 (\\d+) 0 R"));
    const QRegularExpressionMatch root =
        QRegularExpression(ref.pattern().arg(QStringLiteral("Root"))).match(show(QStringLiteral("trailer")));
    // The path goes from the trailer's /Root to the catalog, and from its /Metadata to the stream.
    const QRegularExpressionMatch metadata =
        QRegularExpression(ref.pattern().arg(QStringLiteral("Metadata"))).match(show(root.captured(1)));
    // Empty if the catalog refers to no metadata. A check that something is absent from the result
    // needs another one that it was found at all.
    return metadata.hasMatch() ? show(metadata.captured(1)) : QString();
}

// Returns the raw bytes, so the XML reader works out the encoding by itself.
QByteArray xmp_of(const QString &pdf)
{
    return poppler::run(QStringLiteral("pdfinfo"), {QStringLiteral("-meta"), pdf}).out;
}

// True if any font of the file is listed as not embedded.
bool unembedded_font(const QString &pdf)
{
    const poppler::Result r = poppler::run(QStringLiteral("pdffonts"), {pdf});
    // Matched from the end of the line, because font names and types such as "Type 1" can hold
    // spaces. The three yes/no columns are embedded, subset and Unicode map, followed by object
    // number and generation: a row ending in "no no yes 7 0" captures "no" as embedded.
    static const QRegularExpression row(QStringLiteral("\\s(yes|no)\\s+(yes|no)\\s+(yes|no)\\s+\\d+\\s+\\d+\\s*$"));
    // The first two lines are the column titles and the dashes under them.
    for (const QString &line : QString::fromUtf8(r.out).split(QLatin1Char('\n')).mid(2)) {
        const QRegularExpressionMatch m = row.match(line);
        if (m.hasMatch() && m.captured(1) == QLatin1String("no"))
            return true;
    }
    return false;
}

// Looks at the third column, the image type. Runs of spaces are collapsed first, so "   1     1
// smask  150" gives "smask" as field 2, counted from 0.
bool soft_mask(const QString &pdf)
{
    for (const QString &line : poppler::image_list(pdf))
        if (line.simplified().section(QLatin1Char(' '), 2, 2) == QLatin1String("smask"))
            return true;
    return false;
}

} // namespace

// Every test opens its own input in a fresh Session, saves through it and then looks at the
// written file with outside tools, so no state passes from one test to the next.
class SaveMetadataTest : public QObject
{
    Q_OBJECT

private slots:
    // The row with nothing added shows that the dates and the /ID change with the save itself and
    // not only with a stamp.
    void dates_and_id_data()
    {
        QTest::addColumn<bool>("id");
        QTest::addColumn<bool>("compressed_xmp");
        QTest::addColumn<bool>("encrypted");
        QTest::addColumn<bool>("stamps");
        QTest::newRow("with /ID, stamped") << true << false << false << true;
        QTest::newRow("with /ID, nothing added") << true << false << false << false;
        QTest::newRow("without /ID") << false << false << false << true;
        QTest::newRow("compressed XMP") << true << true << false << true;
        QTest::newRow("encrypted, XMP encrypted too") << true << false << true << true;
    }
    void dates_and_id()
    {
        QFETCH(bool, id);
        QFETCH(bool, compressed_xmp);
        QFETCH(bool, encrypted);
        QFETCH(bool, stamps);

        Session s;
        QByteArray input = make_input(Input{id, true, compressed_xmp, false});
        if (encrypted) {
            const QString plain = s.path(QStringLiteral("plain.pdf"));
            const QString locked = s.path(QStringLiteral("locked.pdf"));
            QVERIFY(fixtures::write_file(plain, input));
            // qpdf encrypts the metadata stream along with the rest unless told not to, which this
            // row needs. The first argument after --encrypt is the user password, the second the
            // owner password.
            const poppler::Result made = poppler::run(
                QStringLiteral("qpdf"), {QStringLiteral("--encrypt"), QString(), QStringLiteral("owner"),
                                         QStringLiteral("256"), QStringLiteral("--"), plain, locked});
            QVERIFY2(made.exit_code == 0, made.err.constData());
            QFile file(locked);
            QVERIFY(file.open(QIODevice::ReadOnly));
            input = file.readAll();
        }
        QVERIFY(s.open(input));
        // Read from the opened file and not taken from make_input(), since the encrypted input has
        // been written anew by qpdf.
        const QStringList id_before = trailer_id(s.path(QStringLiteral("report.pdf")));
        QCOMPARE(id_before.size(), id ? 2 : 0);

        if (stamps)
            s.stamp(0, QStringLiteral("APPROVED"));
        // A PDF date has whole seconds: a save at 10:00:00.7 is recorded as 10:00:00, which would
        // lie before a start time taken at 10:00:00.5. The extra second allows for that.
        const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
        const QString first = s.path(QStringLiteral("first.pdf"));
        s.save_as(first);
        QVERIFY2(s.warnings().isEmpty(), qPrintable(s.warnings().value(0).text));
        const QDateTime after = QDateTime::currentDateTime().addSecs(1);

        const QDateTime modified = info_mod_date(first);
        // Dates are compared as moments in time, so the zone the save writes does not matter.
        QVERIFY2(modified >= before && modified <= after, qPrintable(modified.toString(Qt::ISODate)));
        const QByteArray xmp = xmp_of(first);
        QString error;
        const QString xmp_modified = xmp_value(xmp, QStringLiteral("ModifyDate"), &error);
        QVERIFY2(error.isEmpty(), qPrintable(error + QLatin1Char('\n') + QString::fromUtf8(xmp)));
        // Info and XMP must name the same second, in whatever zones they are written.
        QCOMPARE(QDateTime::fromString(xmp_modified, Qt::ISODate), modified);
        QCOMPARE(QDateTime::fromString(xmp_value(xmp, QStringLiteral("MetadataDate"), &error), Qt::ISODate),
                 modified);
        // The creation date and the title are not the save's to change. The error needs no second
        // look, as the same packet was read to its end above.
        QCOMPARE(xmp_value(xmp, QStringLiteral("CreateDate"), &error), QStringLiteral("2020-01-01T00:00:00Z"));
        QCOMPARE(poppler::info_field(first, QStringLiteral("Title")), QStringLiteral("Report"));
        // Uncompressed, so that a reader of XMP packets who knows no PDF
        // filter finds it too.
        const QString dict = metadata_dict(first);
        // Also proves that the dictionary was found; an empty string would pass the /Filter check
        // below.
        QVERIFY2(dict.contains(QStringLiteral("/Subtype /XML")), qPrintable(dict));
        QVERIFY2(!dict.contains(QStringLiteral("/Filter")), qPrintable(dict));

        const QStringList id_first = trailer_id(first);
        QCOMPARE(id_first.size(), 2);
        // 32 hex digits are 16 bytes.
        QCOMPARE(id_first[1].size(), 32);
        // The first element identifies the document through all its saves. An input without /ID
        // has none to keep, so there only the size is checked.
        if (id)
            QCOMPARE(id_first[0], id_before[0]);
        QVERIFY(!id_before.contains(id_first[1]));

        // Saving the same document again gives another second element.
        const QString second = s.path(QStringLiteral("second.pdf"));
        s.save_as(second);
        QVERIFY(s.warnings().isEmpty());
        const QStringList id_second = trailer_id(second);
        // value() gives an empty string if the list is too short, so a missing /ID fails here
        // instead of stopping the program.
        QCOMPARE(id_second.value(0), id_first[0]);
        QVERIFY(id_second.value(1) != id_first[1]);
        QCOMPARE(poppler::qpdf_check(second), 0);
    }

    // A signed document records the save in its appended update.
    void signed_update_records_the_save()
    {
        signed_pdf::Signer signer;
        signed_pdf::make_signer(signer);
        // Without a signer there is nothing to sign with, so the test is skipped, not failed.
        if (!signer.error.isEmpty())
            QSKIP(qPrintable(signer.error));
        QString error;
        const QByteArray input = signed_pdf::openssl_signed(signer, 0, &error);
        QVERIFY2(!input.isEmpty(), qPrintable(error));
        Session s;
        QVERIFY(s.open(input));
        const QStringList id_before = trailer_id(s.path(QStringLiteral("report.pdf")));
        s.stamp(0, QStringLiteral("APPROVED"));
        const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
        const QString saved = s.path(QStringLiteral("saved.pdf"));
        s.save_as(saved);
        QVERIFY2(s.warnings().isEmpty(), qPrintable(s.warnings().value(0).text));
        const QDateTime modified = info_mod_date(saved);
        QVERIFY2(modified >= before && modified <= QDateTime::currentDateTime().addSecs(1),
                 qPrintable(modified.toString(Qt::ISODate)));
        const QStringList id_after = trailer_id(saved);
        // Should both files lack an /ID, this would compare two empty strings and pass, but the
        // next check would then fail.
        QCOMPARE(id_after.value(0), id_before.value(0));
        QVERIFY(id_after.value(1) != id_before.value(1));
    }

    // A PDF/A claim survives only a save that adds nothing; a saved file
    // never claims PDF/A with an unembedded font or a soft mask in it.
    void no_false_pdfa_claim_data()
    {
        QTest::addColumn<bool>("stamp");
        QTest::addColumn<bool>("signature");
        QTest::addColumn<bool>("claims");
        QTest::newRow("nothing added: claim kept") << false << false << true;
        QTest::newRow("a Helvetica stamp") << true << false << false;
        QTest::newRow("a signature with a soft mask") << false << true << false;
        QTest::newRow("both") << true << true << false;
    }
    void no_false_pdfa_claim()
    {
        QFETCH(bool, stamp);
        QFETCH(bool, signature);
        QFETCH(bool, claims);

        Session s;
        QVERIFY(s.open(make_input(Input{true, true, false, true})));
        // Without this, an input that had lost its claim would let the rows that expect none pass
        // for the wrong reason.
        QVERIFY(xmp_of(s.path(QStringLiteral("report.pdf"))).contains("pdfaid:part"));
        if (stamp)
            s.stamp(0, QStringLiteral("APPROVED"));
        if (signature)
            s.sign(0, QRectF(300, 400, 120, 60));
        const QString saved = s.path(QStringLiteral("saved.pdf"));
        s.save_as(saved);
        QVERIFY2(s.warnings().isEmpty(), qPrintable(s.warnings().value(0).text));

        const QByteArray xmp = xmp_of(saved);
        const bool claimed = xmp.contains("pdfaid:part");
        QCOMPARE(claimed, claims);
        // The stamp has to bring the unembedded font, and the signature the soft mask; otherwise
        // the rows would not test what their names say.
        QCOMPARE(unembedded_font(saved), stamp);
        QCOMPARE(soft_mask(saved), signature);
        // The rule itself, stated apart from what the row expects.
        QVERIFY(!(claimed && (unembedded_font(saved) || soft_mask(saved))));
        QString error;
        // Taking the claim out must leave a packet that still parses and still has its date.
        QVERIFY(!xmp_value(xmp, QStringLiteral("ModifyDate"), &error).isEmpty());
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }
};

QTEST_MAIN(SaveMetadataTest)
#include "tst_save_metadata.moc"
