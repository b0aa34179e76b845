// The dates a save writes and its edit of the XMP packet.

#include "engine/metadata.h"

#include <QTest>
#include <QTimeZone>
#include <QXmlStreamReader>

namespace {

// Properties are matched by namespace URI, not prefix, so the row that binds `xap` to this URI is
// read the same way as those using `xmp`.
const QString xmp_ns = QStringLiteral("http://ns.adobe.com/xap/1.0/");
const QString pdfaid_ns = QStringLiteral("http://www.aiim.org/pdfa/ns/id/");

// Every value of the property `name` in namespace `ns`, as attribute or
// element text, read by Qt's own XML reader; "error" when it is not XML.
QStringList xmp_values(const QByteArray &xml, const QString &ns, const QString &name)
{
    // Values gather in document order and duplicates stay, so comparing with a one-element list
    // fails both when a date is missing and when an old one is left beside the new.
    QStringList out;
    QXmlStreamReader reader(xml);
    while (!reader.atEnd()) {
        if (reader.readNext() != QXmlStreamReader::StartElement)
            continue;
        // XMP lets a simple property stand as an attribute of rdf:Description or as a child
        // element. Attributes are read first because readElementText() below moves the reader on
        // to the end tag.
        for (const QXmlStreamAttribute &attribute : reader.attributes())
            if (attribute.namespaceUri() == ns && attribute.name() == name)
                out << attribute.value().toString();
        if (reader.namespaceUri() == ns && reader.name() == name)
            out << reader.readElementText();
    }
    // atEnd() also turns true on a parse error, so the error is looked for after the loop and
    // replaces whatever values were already found.
    if (reader.hasError())
        return {QStringLiteral("error: ") + reader.errorString()};
    return out;
}

// `description` goes in unescaped and may be empty, which leaves an rdf:RDF element without
// children.
QByteArray packet(const QByteArray &description)
{
    return "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
           "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
           + description + "</rdf:RDF></x:xmpmeta>\n<?xpacket end=\"w\"?>";
}

} // namespace

// Qt Test runs each test slot once per row of the slot named like it with `_data`. Dates are
// checked as exact text, edits by reading the packet before and after, and unusable input by the
// empty result.
class MetadataTest : public QObject
{
    Q_OBJECT

private slots:
    void dates_data()
    {
        QTest::addColumn<QDateTime>("when");
        QTest::addColumn<QByteArray>("pdf");
        QTest::addColumn<QString>("xmp");
        const QDate day(2026, 12, 21);
        QTest::newRow("UTC") << QDateTime(day, QTime(13, 53, 1), QTimeZone::utc()) << QByteArray("D:20261221135301Z")
                             << QStringLiteral("2026-12-21T13:53:01Z");
        // The same instant as the UTC row, 13:53:01Z: the expected text keeps the local clock time
        // and appends the offset instead of converting.
        QTest::newRow("east of UTC")
            << QDateTime(day, QTime(14, 53, 1), QTimeZone(3600)) << QByteArray("D:20261221145301+01'00'")
            << QStringLiteral("2026-12-21T14:53:01+01:00");
        // The offset is -19800 seconds. Hours and minutes must both come out positive behind a
        // single minus sign, -05:30.
        QTest::newRow("west of UTC, half hours")
            << QDateTime(day, QTime(8, 23, 1), QTimeZone(-(5 * 3600 + 30 * 60)))
            << QByteArray("D:20261221082301-05'30'") << QStringLiteral("2026-12-21T08:23:01-05:30");
        // Rounding 23:59:59.999 up would carry into the next day, 2026-12-22.
        QTest::newRow("milliseconds dropped, not rounded")
            << QDateTime(day, QTime(23, 59, 59, 999), QTimeZone::utc()) << QByteArray("D:20261221235959Z")
            << QStringLiteral("2026-12-21T23:59:59Z");
    }
    void dates()
    {
        QFETCH(QDateTime, when);
        QFETCH(QByteArray, pdf);
        QFETCH(QString, xmp);
        QCOMPARE(engine::pdf_date(when), pdf);
        QCOMPARE(engine::xmp_date(when), xmp);
    }

    void xmp_edit_data()
    {
        QTest::addColumn<QByteArray>("xmp");
        QTest::addColumn<bool>("drop_pdfa");
        QTest::addColumn<bool>("claims_before");

        // The three dates differ, so a CreateDate overwritten with one of its neighbours would
        // show.
        const QByteArray elements =
            "<rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\">"
            "<xmp:CreateDate>2020-01-01T00:00:00Z</xmp:CreateDate>"
            "<xmp:ModifyDate>2020-01-02T00:00:00Z</xmp:ModifyDate>"
            "<xmp:MetadataDate>2020-01-03T00:00:00Z</xmp:MetadataDate></rdf:Description>";
        // There is no MetadataDate here, so the edit has to add one as well as replace ModifyDate.
        const QByteArray attributes =
            "<rdf:Description rdf:about=\"\" xmlns:xap=\"http://ns.adobe.com/xap/1.0/\""
            " xap:CreateDate=\"2020-01-01T00:00:00Z\" xap:ModifyDate=\"2020-01-02T00:00:00Z\"/>";
        const QByteArray pdfa_elements =
            "<rdf:Description rdf:about=\"\" xmlns:pdfaid=\"http://www.aiim.org/pdfa/ns/id/\">"
            "<pdfaid:part>1</pdfaid:part><pdfaid:conformance>B</pdfaid:conformance></rdf:Description>";
        const QByteArray pdfa_attributes =
            "<rdf:Description rdf:about=\"\" xmlns:pdfaid=\"http://www.aiim.org/pdfa/ns/id/\""
            " pdfaid:part=\"2\" pdfaid:conformance=\"U\"/>";
        QTest::newRow("dates as elements") << packet(elements) << false << false;
        QTest::newRow("dates as attributes, another prefix") << packet(attributes) << false << false;
        QTest::newRow("no dates yet") << packet("<rdf:Description rdf:about=\"\"/>") << false << false;
        QTest::newRow("no description at all") << packet(QByteArray()) << false << false;
        // The claim sits in a second rdf:Description after the dates; the next row puts it before
        // them.
        QTest::newRow("PDF/A-1b as elements, dropped") << packet(elements + pdfa_elements) << true << true;
        QTest::newRow("PDF/A-2u as attributes, dropped") << packet(pdfa_attributes + attributes) << true << true;
        QTest::newRow("PDF/A kept when not asked") << packet(pdfa_elements) << false << true;
    }
    void xmp_edit()
    {
        QFETCH(QByteArray, xmp);
        QFETCH(bool, drop_pdfa);
        QFETCH(bool, claims_before);
        const QDateTime when(QDate(2026, 12, 21), QTime(14, 53, 1), QTimeZone(3600));
        // Written out rather than taken from xmp_date(), so a mistake there cannot hide itself
        // here.
        const QString date = QStringLiteral("2026-12-21T14:53:01+01:00");

        QCOMPARE(engine::xmp_claims_pdfa(xmp), claims_before);
        const QByteArray edited = engine::edit_xmp(xmp, when, drop_pdfa);
        QVERIFY(!edited.isEmpty());
        // Each date once, set to the save; the other properties kept.
        QCOMPARE(xmp_values(edited, xmp_ns, QStringLiteral("ModifyDate")), QStringList{date});
        QCOMPARE(xmp_values(edited, xmp_ns, QStringLiteral("MetadataDate")), QStringList{date});
        // Compared with the input, so a packet without a CreateDate must not gain one: both lists
        // are then empty.
        QCOMPARE(xmp_values(edited, xmp_ns, QStringLiteral("CreateDate")),
                 xmp_values(xmp, xmp_ns, QStringLiteral("CreateDate")));
        // A claim survives only if it was there and was not to be dropped: true and not true gives
        // false for the dropped rows.
        QCOMPARE(engine::xmp_claims_pdfa(edited), claims_before && !drop_pdfa);
        if (drop_pdfa)
            QVERIFY2(!edited.contains("pdfaid:conformance"), edited.constData());
        // xmp_values() skips processing instructions, so the packet wrapper is looked for in the
        // bytes.
        QVERIFY(edited.contains("<?xpacket begin="));
        QVERIFY(edited.contains("<?xpacket end="));
    }

    void xmp_not_xml_data()
    {
        QTest::addColumn<QByteArray>("xmp");
        QTest::newRow("not well-formed") << QByteArray("<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF>");
        QTest::newRow("XML without RDF") << QByteArray("<root><child/></root>");
        // The length is given because the data holds zero bytes; without it the array would end
        // after three bytes.
        QTest::newRow("binary") << QByteArray("\x78\x9c\x03\x00\x00\x00\x00\x01", 8);
    }
    void xmp_not_xml()
    {
        QFETCH(QByteArray, xmp);
        QVERIFY(engine::edit_xmp(xmp, QDateTime::currentDateTime(), true).isEmpty());
        QVERIFY(!engine::xmp_claims_pdfa(xmp));
    }
};

QTEST_MAIN(MetadataTest)
#include "tst_metadata.moc"
