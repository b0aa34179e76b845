// "Save PDF" with inputs that MuPDF reads differently from how they are
// written: the saved file opens as the open document did, and shows what it
// showed (the stamps too), or the save refuses. An encrypted file
// that opens without a password and whose cross-reference table MuPDF has to
// rebuild still opens without one after the save, with its owner password;
// metadata that an encrypted file keeps in the clear stays in the clear and
// intact.

#include "app/pdf_reader.h"
#include "engine/engine.h"
#include "output_session.h"
#include "poppler.h"
#include "support/fixtures.h"

#include <QRegularExpression>
#include <QTest>

namespace {

const QStringList weak_crypto{QStringLiteral("--allow-weak-crypto")};

// qpdf's encryption of `plain` into `out` with an empty user password and the
// owner password "owner"; false when qpdf is missing.
bool encrypt(const QString &plain, const QString &out, const QStringList &method, QByteArray &error,
             const QStringList &layout = {})
{
    QStringList args = weak_crypto + layout;
    args << QStringLiteral("--encrypt") << QString() << QStringLiteral("owner") << method << QStringLiteral("--")
         << plain << out;
    const poppler::Result made = poppler::run(QStringLiteral("qpdf"), args);
    error = made.err;
    return made.exit_code == 0;
}

// The file with its startxref pointing a few bytes past the table, so that
// MuPDF rebuilds the table from the objects it finds.
QByteArray with_xref_offset_damaged(QByteArray pdf)
{
    const qsizetype at = pdf.lastIndexOf("startxref\n") + 10;
    const qsizetype end = pdf.indexOf('\n', at);
    const qint64 offset = pdf.mid(at, end - at).toLongLong();
    return pdf.replace(at, end - at, QByteArray::number(offset + 7));
}

QByteArray read(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString qpdf_report(const QStringList &args)
{
    const poppler::Result r = poppler::run(QStringLiteral("qpdf"), args);
    return QString::fromUtf8(r.out + r.err);
}

// A one-page document whose content is `content` (Helvetica as /F1).
QByteArray with_content(const QByteArray &content)
{
    return fixtures::assemble(
        {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font << /F1 << "
         "/Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >> >>",
         "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "\nendstream"},
        "1.7");
}

// The text of page `index` of `pdf` as the program reads it.
QString engine_text(const QString &pdf, int index)
{
    return engine::Document::open(pdf)->load_page(index)->text();
}

// The file with the data of the stream of object `number` followed by
// `extra` zero bytes that its /Length leaves out.
QByteArray with_stream_overrun(QByteArray pdf, int number, int extra)
{
    const qsizetype object = pdf.indexOf("\n" + QByteArray::number(number) + " 0 obj");
    const qsizetype end = pdf.indexOf("endstream", object);
    if (object < 0 || end < 0)
        return {};
    return pdf.insert(end, QByteArray(extra, '\0'));
}

// A three-page document with an XMP metadata stream.
QByteArray with_metadata(const QByteArray &xmp)
{
    QList<QByteArray> objects{
        "<< /Type /Catalog /Pages 2 0 R /Metadata 9 0 R >>",
        "<< /Type /Pages /Kids [3 0 R 5 0 R 7 0 R] /Count 3 >>",
    };
    for (int page = 1; page <= 3; ++page) {
        const QByteArray content = "BT /F1 24 Tf 72 700 Td (Page " + QByteArray::number(page) + ") Tj ET";
        objects << "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents " + QByteArray::number(2 + 2 * page)
                       + " 0 R /Resources << /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >> >>"
                << "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "\nendstream";
    }
    objects << "<< /Type /Metadata /Subtype /XML /Length " + QByteArray::number(xmp.size()) + " >>\nstream\n" + xmp
                   + "\nendstream";
    return fixtures::assemble(objects, "1.7");
}

const QByteArray xmp_packet =
    "<?xpacket begin=\"\xef\xbb\xbf\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
    "<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\">\n"
    "<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">Quarterly figures</rdf:li></rdf:Alt></dc:title>\n"
    "<dc:creator><rdf:Seq><rdf:li>Ada Lovelace</rdf:li></rdf:Seq></dc:creator>\n"
    "</rdf:Description></rdf:RDF></x:xmpmeta>\n"
    "<?xpacket end=\"w\"?>";

// The catalog's /Metadata stream of `pdf`, decoded, as qpdf reads it.
QByteArray metadata(const QString &pdf)
{
    const QString trailer = qpdf_report({QStringLiteral("--show-object=trailer"), pdf});
    const QString root = QRegularExpression(QStringLiteral("/Root (\\d+) 0 R")).match(trailer).captured(1);
    const QString catalog = qpdf_report({QStringLiteral("--show-object=") + root, pdf});
    const QString number = QRegularExpression(QStringLiteral("/Metadata (\\d+) 0 R")).match(catalog).captured(1);
    return poppler::run(QStringLiteral("qpdf"), {QStringLiteral("--show-object=") + number,
                                                 QStringLiteral("--filtered-stream-data"), pdf})
        .out;
}

} // namespace

class SaveFidelityTest : public QObject
{
    Q_OBJECT

private slots:
    void repaired_encrypted_input_opens_without_password_data()
    {
        QTest::addColumn<QStringList>("method");
        QTest::addColumn<int>("stamps");
        QTest::newRow("RC4-40, no stamps") << QStringList{QStringLiteral("40")} << 0;
        QTest::newRow("RC4-40, stamps") << QStringList{QStringLiteral("40")} << 3;
        QTest::newRow("AES-128, stamps") << QStringList{QStringLiteral("128"), QStringLiteral("--use-aes=y")} << 3;
        QTest::newRow("AES-256, no stamps") << QStringList{QStringLiteral("256")} << 0;
        QTest::newRow("AES-256, stamps") << QStringList{QStringLiteral("256")} << 3;
    }
    void repaired_encrypted_input_opens_without_password()
    {
        QFETCH(QStringList, method);
        QFETCH(int, stamps);
        Session s;
        const QString plain = s.path(QStringLiteral("plain.pdf"));
        const QString encrypted = s.path(QStringLiteral("encrypted.pdf"));
        QVERIFY(fixtures::write_file(plain, fixtures::make_numbered_pdf(19)));
        QByteArray error;
        if (!encrypt(plain, encrypted, method, error))
            QSKIP(error.isEmpty() ? "qpdf is not available" : error.constData());

        QVERIFY(s.open(with_xref_offset_damaged(read(encrypted))));
        QCOMPARE(s.window.document->page_count(), 19);
        for (int i = 0; i < stamps; ++i)
            s.stamp(i * 7, QStringLiteral("Stamp%1").arg(i + 1));
        const QString saved = s.path(QStringLiteral("saved.pdf"));
        s.save_as(saved);
        QVERIFY2(s.warnings().isEmpty(), qPrintable(s.warnings().value(0).text));

        // Without a password for qpdf and for the program; the owner password still opens it as owner.
        QCOMPARE(poppler::qpdf_check(saved), 0);
        const std::unique_ptr<engine::Document> reopened = engine::Document::open(saved);
        QVERIFY(!reopened->needs_password());
        QCOMPARE(reopened->page_count(), 19);
        const QString as_owner = qpdf_report({QStringLiteral("--password=owner"), QStringLiteral("--show-encryption"), saved});
        QVERIFY2(as_owner.contains(QStringLiteral("Supplied password is owner password")), qPrintable(as_owner));
        for (int page : {1, 10, 19})
            QVERIFY(poppler::page_text(saved, page).contains(QStringLiteral("Page %1").arg(page)));
        for (int i = 0; i < stamps; ++i)
            QVERIFY(poppler::page_text(saved, i * 7 + 1).contains(QStringLiteral("Stamp%1").arg(i + 1)));
    }

    // Content that MuPDF stops reading before its end would hide the stamp
    // added after it: the save refuses rather than write a page without it;
    // other content, also content that leaves the graphics state changed or
    // has a few syntax errors, takes the stamp.
    void content_read_short_refuses_the_stamp_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("refused");
        const QByteArray text = "BT /F1 24 Tf 72 700 Td (Kept text) Tj ET\n";
        QTest::newRow("sound content") << text << false;
        QTest::newRow("graphics state left changed") << "q 1 0 0 1 5 5 cm q\n" + text << false;
        QTest::newRow("a hundred syntax errors, and no more") << text + QByteArray("0 0 R\n").repeated(99) << false;
        // MuPDF ends a content stream at the keyword, as its file parser does.
        QTest::newRow("endstream among the operators") << text + "endstream\nendobj\n" << true;
        QTest::newRow("inline image without its end") << text + "BI /W 2 /H 1 /BPC 8 /CS /G ID xx\n" << true;
        QTest::newRow("too many syntax errors") << text + QByteArray("0 0 R\n").repeated(120) << true;
    }
    void content_read_short_refuses_the_stamp()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, refused);
        Session s;
        QVERIFY(s.open(with_content(content)));
        QVERIFY(s.window.document->load_page(0)->text().contains(QStringLiteral("Kept text")));
        s.stamp(0, QStringLiteral("Stamp1"));
        const QString saved = s.path(QStringLiteral("saved.pdf"));
        s.save_as(saved);
        if (refused) {
            QCOMPARE(s.warnings().size(), 1);
            QCOMPARE(s.warnings().first().caption, QStringLiteral("Save error"));
            QCOMPARE(s.warnings().first().text,
                     QStringLiteral("The content of page 1 cannot be read to its end: a stamp added to it would not show."));
            QVERIFY(!QFile::exists(saved));
            QCOMPARE(s.window.text_items.size(), 1);
            return;
        }
        QVERIFY2(s.warnings().isEmpty(), qPrintable(s.warnings().value(0).text));
        const QString text_after = engine_text(saved, 0);
        for (const QString &kept : {QStringLiteral("Kept text"), QStringLiteral("Stamp1")})
            QVERIFY2(text_after.contains(kept), qPrintable(text_after));
    }

    // An encrypted file whose cross-reference table MuPDF rebuilds, with a
    // content stream longer than its /Length says: the save holds the page's
    // text as the program showed it, or refuses; it never writes a page that
    // lost it.
    void damaged_encrypted_stream_is_not_lost_data()
    {
        QTest::addColumn<QStringList>("method");
        QTest::newRow("RC4-128") << QStringList{QStringLiteral("128"), QStringLiteral("--use-aes=n")};
        QTest::newRow("AES-128") << QStringList{QStringLiteral("128"), QStringLiteral("--use-aes=y")};
        QTest::newRow("AES-256") << QStringList{QStringLiteral("256")};
    }
    void damaged_encrypted_stream_is_not_lost()
    {
        QFETCH(QStringList, method);
        Session s;
        const QString plain = s.path(QStringLiteral("plain.pdf"));
        const QString encrypted = s.path(QStringLiteral("encrypted.pdf"));
        QVERIFY(fixtures::write_file(plain, fixtures::make_numbered_pdf(3)));
        QByteArray error;
        if (!encrypt(plain, encrypted, method, error, {QStringLiteral("--object-streams=disable"),
                                                       QStringLiteral("--compress-streams=y")}))
            QSKIP(error.isEmpty() ? "qpdf is not available" : error.constData());
        const QByteArray bytes = read(encrypted);
        const QString page2 = qpdf_report({QStringLiteral("--show-pages"), encrypted});
        const QString content = QRegularExpression(QStringLiteral("page 2: \\d+ 0 R\\n\\s+content:\\n\\s+(\\d+) 0 R"))
                                    .match(page2)
                                    .captured(1);
        QVERIFY2(!content.isEmpty(), qPrintable(page2));
        const QByteArray damaged = with_xref_offset_damaged(with_stream_overrun(bytes, content.toInt(), 94));
        QVERIFY(!damaged.isEmpty());

        QVERIFY(s.open(damaged));
        QVERIFY(s.window.document->load_page(1)->text().contains(QStringLiteral("Page 2")));
        s.stamp(0, QStringLiteral("Stamp1"));
        const QString saved = s.path(QStringLiteral("saved.pdf"));
        s.save_as(saved);
        if (!s.warnings().isEmpty()) {
            QCOMPARE(s.warnings().size(), 1);
            QCOMPARE(s.warnings().first().caption, QStringLiteral("Save error"));
            QVERIFY(!QFile::exists(saved) || read(saved) != damaged);
            return;
        }
        for (int page = 0; page < 3; ++page)
            QVERIFY2(engine_text(saved, page).contains(QStringLiteral("Page %1").arg(page + 1)),
                     qPrintable(engine_text(saved, page)));
        QVERIFY(engine_text(saved, 0).contains(QStringLiteral("Stamp1")));
    }

    void cleartext_metadata_stays_intact_data()
    {
        QTest::addColumn<QStringList>("method");
        QTest::addColumn<int>("stamps");
        QTest::addColumn<QStringList>("layout");
        const QStringList packed{QStringLiteral("--object-streams=generate")};
        for (const auto &[name, method] : {std::pair{"AES-128", QStringList{QStringLiteral("128"), QStringLiteral("--use-aes=y")}},
                                           std::pair{"AES-256", QStringList{QStringLiteral("256")}}}) {
            QTest::addRow("%s, no stamps", name) << method << 0 << QStringList();
            QTest::addRow("%s, stamps", name) << method << 2 << QStringList();
            QTest::addRow("%s, object streams, stamps", name) << method << 2 << packed;
        }
    }
    void cleartext_metadata_stays_intact()
    {
        QFETCH(QStringList, method);
        QFETCH(int, stamps);
        QFETCH(QStringList, layout);
        Session s;
        const QString plain = s.path(QStringLiteral("plain.pdf"));
        const QString input = s.path(QStringLiteral("report.pdf"));
        QVERIFY(fixtures::write_file(plain, with_metadata(xmp_packet)));
        QByteArray error;
        if (!encrypt(plain, input, method + QStringList{QStringLiteral("--cleartext-metadata")}, error, layout))
            QSKIP(error.isEmpty() ? "qpdf is not available" : error.constData());
        // qpdf reads metadata kept in the clear as it is (poppler decrypts it too).
        const QByteArray before = metadata(input);
        QVERIFY2(before.contains(xmp_packet), before.constData());

        QVERIFY(s.open(read(input)));
        for (int i = 0; i < stamps; ++i)
            s.stamp(i, QStringLiteral("Stamp%1").arg(i + 1));
        const QString saved = s.path(QStringLiteral("saved.pdf"));
        s.save_as(saved);
        QVERIFY2(s.warnings().isEmpty(), qPrintable(s.warnings().value(0).text));

        QCOMPARE(poppler::qpdf_check(saved), 0);
        // The save records its date in the packet and keeps what it said;
        // still in the clear: the packet stands in the file as qpdf reads it.
        const QByteArray after = metadata(saved);
        for (const QByteArray &kept : {QByteArray("Quarterly figures"), QByteArray("Ada Lovelace"),
                                       QByteArray("ModifyDate")})
            QVERIFY2(after.contains(kept), after.constData());
        QVERIFY(read(saved).contains(after));
        for (int i = 0; i < stamps; ++i)
            QVERIFY(poppler::page_text(saved, i + 1).contains(QStringLiteral("Stamp%1").arg(i + 1)));
    }

};

QTEST_MAIN(SaveFidelityTest)
#include "tst_save_fidelity.moc"
