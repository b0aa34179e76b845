// "Save PDF" with a signed document: the opened bytes stay an exact prefix
// of the saved file, the stamps follow in an incremental update with a
// cross-reference section of the file's own kind, and poppler still finds
// every signature valid; a certified document asks first.

#include "app/pdf_reader.h"
#include "engine/engine.h"
#include "output_session.h"
#include "poppler.h"
#include "support/signed_pdf.h"

#include <QTest>

namespace {

// Which tool signed the input and how the file is built. The test rows carry it as an int and cast
// it back for make().
enum class Source { mutool_table, mutool_xref_stream, mutool_encrypted, openssl };

// Gives an empty array if the file can't be opened; a startsWith() check against a non-empty input
// then fails, as it should.
QByteArray read_file(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// pdfsig's verdicts, one per signature.
QStringList verdicts(const QString &pdf)
{
    const poppler::Result r = poppler::run(QStringLiteral("pdfsig"), {pdf});
    QStringList out;
    static const QRegularExpression line(QStringLiteral("Signature Validation: (.*)$"),
                                         QRegularExpression::MultilineOption);
    // Collects the text after the label for each signature in the order pdfsig prints them. A file
    // without signatures gives an empty list, so comparing with a list of one verdict checks the
    // number of signatures as well.
    for (auto it = line.globalMatch(QString::fromUtf8(r.out)); it.hasNext();)
        out << it.next().captured(1).trimmed();
    return out;
}

} // namespace

// The signer is made once in initTestCase() and shared by the tests; make() signs a fresh input
// with it for each row.
class SignedSaveTest : public QObject
{
    Q_OBJECT

    signed_pdf::Signer signer;

    // Only the openssl source uses docmdp, where 0 stands for a plain approval signature and 1 to
    // 3 for the level of a certification. On failure the reason is logged and an empty array
    // returned, so callers check for that first.
    QByteArray make(Source source, int docmdp)
    {
        QString error;
        QByteArray pdf;
        switch (source) {
        case Source::mutool_table:
            pdf = signed_pdf::mutool_signed(signer, signed_pdf::Layout::table, &error);
            break;
        case Source::mutool_xref_stream:
            pdf = signed_pdf::mutool_signed(signer, signed_pdf::Layout::xref_stream, &error);
            break;
        case Source::mutool_encrypted:
            pdf = signed_pdf::mutool_signed(signer, signed_pdf::Layout::encrypted, &error);
            break;
        case Source::openssl:
            pdf = signed_pdf::openssl_signed(signer, docmdp, &error);
            break;
        }
        if (pdf.isEmpty())
            qWarning("%s", qPrintable(error));
        return pdf;
    }

private slots:
    void initTestCase()
    {
        signed_pdf::make_signer(signer);
        // A skip here skips every test of the class, including those that need no signature.
        if (!signer.error.isEmpty())
            QSKIP(qPrintable(signer.error));
    }

    // What a save of each kind of signed file writes.
    void signatures_stay_valid_data()
    {
        QTest::addColumn<int>("source");
        QTest::addColumn<int>("docmdp");
        QTest::addColumn<bool>("stamps");
        QTest::addColumn<bool>("over_open_file");
        QTest::addColumn<bool>("xref_stream");   // the kind of the update's cross-reference section
        QTest::addColumn<bool>("asks");          // "Save anyway" is asked (and answered so)

        QTest::newRow("mutool approval, table") << int(Source::mutool_table) << 0 << true << false << false << false;
        QTest::newRow("mutool approval, table, over the open file")
            << int(Source::mutool_table) << 0 << true << true << false << false;
        QTest::newRow("mutool approval, xref stream")
            << int(Source::mutool_xref_stream) << 0 << true << false << true << false;
        QTest::newRow("mutool approval, encrypted")
            << int(Source::mutool_encrypted) << 0 << true << false << false << false;
        QTest::newRow("openssl approval") << int(Source::openssl) << 0 << true << false << false << false;
        // All three levels ask. P=1 allows no change, P=2 form filling and signing, P=3
        // annotations as well; a stamp put into the page content is none of these.
        for (int p = 1; p <= 3; ++p)
            QTest::addRow("certification P=%d", p) << int(Source::openssl) << p << true << false << false << true;
        // Nothing to add: the file is copied as it is, and nothing is asked.
        QTest::newRow("mutool approval, no stamps") << int(Source::mutool_table) << 0 << false << false << false << false;
        // Saves over the open file with nothing to add: even the strictest certification has
        // nothing to object to, so no question comes.
        QTest::newRow("certification P=1, no stamps") << int(Source::openssl) << 1 << false << true << false << false;
    }
    void signatures_stay_valid()
    {
        QFETCH(int, source);
        QFETCH(int, docmdp);
        QFETCH(bool, stamps);
        QFETCH(bool, over_open_file);
        QFETCH(bool, xref_stream);
        QFETCH(bool, asks);

        const QByteArray input = make(Source(source), docmdp);
        QVERIFY(!input.isEmpty());
        Session s;
        QVERIFY(s.open(input));
        const QString inputPath = s.path(QStringLiteral("report.pdf"));
        // The input must start with exactly one valid signature, or the same verdict after the
        // save would prove nothing.
        QCOMPARE(verdicts(inputPath), QStringList{QStringLiteral("Signature is Valid.")});
        if (stamps) {
            s.stamp(0, QStringLiteral("APPROVED"), 72, 300, 24);
            // This draws a signature on the page and does not sign the file: the verdicts below
            // still list one signature.
            s.sign(0, QRectF(300, 400, 120, 60));
        }
        // Queued in every row, also where no question is expected; the count of calls below shows
        // whether it was asked.
        s.fake->save_anyway_answers << true;
        const QString saved = over_open_file ? inputPath : s.path(QStringLiteral("saved.pdf"));
        s.save_as(saved);
        QVERIFY2(s.warnings().isEmpty(), qPrintable(s.warnings().value(0).text));
        QCOMPARE(s.fake->calls_of(QStringLiteral("save anyway")).size(), asks ? 1 : 0);
        // After the save the window works on the saved file, and the stamp is no longer a loose
        // item in it, having become part of the page.
        QCOMPARE(s.window.current_filename, saved);
        QVERIFY(s.window.text_items.isEmpty());

        const QByteArray written = read_file(saved);
        QVERIFY2(written.startsWith(input), "the opened bytes are not a prefix of the saved file");
        QCOMPARE(verdicts(saved), QStringList{QStringLiteral("Signature is Valid.")});
        QCOMPARE(poppler::qpdf_check(saved), 0);
        // With nothing added the saved file must equal the input byte for byte. There is no update
        // to look at, so the row ends here.
        if (!stamps) {
            QCOMPARE(written, input);
            return;
        }
        // Only the appended bytes are searched, since the input has a cross-reference section of
        // its own that would match too.
        const QByteArray update = written.mid(input.size());
        // The newline in front keeps "startxref" from matching.
        const bool table = update.contains("\nxref\n");
        const bool stream = update.contains("/XRef");
        // Exactly one kind may be present. A hybrid section would fail as well, because its
        // /XRefStm key also contains "/XRef".
        QVERIFY2(table != stream, update.right(400).constData());
        QCOMPARE(stream, xref_stream);
        QVERIFY2(poppler::page_text(saved, 1).contains(QStringLiteral("APPROVED")),
                 qPrintable(poppler::page_text(saved, 1)));
        // The page's own text must still be there beside the stamp.
        QVERIFY(poppler::page_text(saved, 1).contains(QStringLiteral("Hello signed")));
        // The reopened file is still the signed document, so a second save
        // appends again.
        QCOMPARE(s.window.document->signatures().signed_fields, 1);
        s.stamp(0, QStringLiteral("AGAIN"), 72, 340, 24);
        // A certified document asks again on the second save, so another answer is queued.
        s.fake->save_anyway_answers << true;
        s.save_as(saved);
        QVERIFY2(s.warnings().isEmpty(), qPrintable(s.warnings().value(0).text));
        const QByteArray second = read_file(saved);
        // The first save's bytes must be a prefix in turn, and with them the opened bytes, which
        // they begin with.
        QVERIFY(second.startsWith(written));
        QCOMPARE(verdicts(saved), QStringList{QStringLiteral("Signature is Valid.")});
        QVERIFY(poppler::page_text(saved, 1).contains(QStringLiteral("AGAIN")));
    }

    // The question before a save that breaks what a signature promises, and
    // what Cancel leaves.
    void asks_first_data()
    {
        // Each question is tried with Cancel and with consent, except P=2, which is only
        // cancelled. The text asked for depends on whether the document is certified or merely
        // signed.
        QTest::addColumn<int>("docmdp");
        QTest::addColumn<bool>("damaged");      // its cross-reference table must be rebuilt
        QTest::addColumn<bool>("save_anyway");
        QTest::addColumn<QString>("says");
        const QString certification = QStringLiteral("certification will no longer hold");
        const QString signatures = QStringLiteral("signatures will no longer be valid");
        QTest::newRow("P=1, cancelled") << 1 << false << false << certification;
        QTest::newRow("P=1, saved anyway") << 1 << false << true << certification;
        QTest::newRow("P=2, cancelled") << 2 << false << false << certification;
        QTest::newRow("damaged approval, cancelled") << 0 << true << false << signatures;
        QTest::newRow("damaged approval, saved anyway") << 0 << true << true << signatures;
    }
    void asks_first()
    {
        QFETCH(int, docmdp);
        QFETCH(bool, damaged);
        QFETCH(bool, save_anyway);
        QFETCH(QString, says);

        QByteArray input = make(Source::openssl, docmdp);
        QVERIFY(!input.isEmpty());
        if (damaged) {
            // Finds the first digit after the last "startxref". The literal has 10 characters but
            // sizeof counts its closing null too, 11, hence the - 1. The digits up to the line end
            // become 17, an offset near the start of the file where no cross-reference section
            // lies.
            const qsizetype at = input.lastIndexOf("startxref\n") + qsizetype(sizeof "startxref\n") - 1;
            input.replace(at, input.indexOf('\n', at) - at, "17");
        }
        Session s;
        QVERIFY(s.open(input));
        s.stamp(0, QStringLiteral("APPROVED"));
        s.fake->save_anyway_answers << save_anyway;
        const QString saved = s.path(QStringLiteral("saved.pdf"));
        s.save_as(saved);

        const QList<FakePrompts::Call> asked = s.fake->calls_of(QStringLiteral("save anyway"));
        // Checked before asked[0] is read, which needs at least one call.
        QCOMPARE(asked.size(), 1);
        QCOMPARE(asked[0].parent, &s.window);
        QCOMPARE(asked[0].caption, QStringLiteral("Signed document"));
        QVERIFY2(asked[0].text.contains(says), qPrintable(asked[0].text));
        // Cancelling is a choice and not an error, so it must bring no warning either.
        QVERIFY(s.warnings().isEmpty());
        // Cancel leaves everything as it was: no file is written, the stamp is still an item in
        // the window, and the window keeps the opened file's name.
        QCOMPARE(QFileInfo::exists(saved), save_anyway);
        QCOMPARE(s.window.text_items.size(), save_anyway ? 0 : 1);
        QCOMPARE(s.window.current_filename, save_anyway ? saved : s.path(QStringLiteral("report.pdf")));
        if (save_anyway) {
            // The signature may be broken now, but the file has to be sound and hold the stamp.
            QCOMPARE(poppler::qpdf_check(saved), 0);
            QVERIFY(poppler::page_text(saved, 1).contains(QStringLiteral("APPROVED")));
        }
    }

    // What the engine reads of a document's signatures.
    void signatures_found_data()
    {
        QTest::addColumn<int>("source");  // -1: the unsigned page
        QTest::addColumn<int>("docmdp");
        QTest::addColumn<int>("signed_fields");
        QTest::newRow("unsigned field") << -1 << 0 << 0;
        QTest::newRow("mutool approval") << int(Source::mutool_xref_stream) << 0 << 1;
        QTest::newRow("approval") << int(Source::openssl) << 0 << 1;
        QTest::newRow("certification P=1") << int(Source::openssl) << 1 << 1;
        QTest::newRow("certification P=3") << int(Source::openssl) << 3 << 1;
    }
    void signatures_found()
    {
        QFETCH(int, source);
        QFETCH(int, docmdp);
        QFETCH(int, signed_fields);
        // The cast is made only for a real source; -1 is no value of the enum.
        const QByteArray pdf = source < 0 ? signed_pdf::unsigned_pdf() : make(Source(source), docmdp);
        QVERIFY(!pdf.isEmpty());
        const std::unique_ptr<engine::Document> doc = engine::Document::open_memory(pdf);
        const engine::Document::Signatures found = doc->signatures();
        QCOMPARE(found.signed_fields, signed_fields);
        // The engine reports the certification level as the same number, with 0 for none.
        QCOMPARE(found.certification, docmdp);
        // Holds for the unsigned file too: whether a file can take an appended update depends on
        // its structure and not on its signatures.
        QVERIFY(doc->can_append());
    }

    // An unsigned document is rewritten whole, as before.
    void unsigned_document_is_rewritten()
    {
        Session s;
        const QByteArray input = signed_pdf::unsigned_pdf();
        QVERIFY(s.open(input));
        s.stamp(0, QStringLiteral("APPROVED"));
        const QString saved = s.path(QStringLiteral("saved.pdf"));
        s.save_as(saved);
        QVERIFY(s.warnings().isEmpty());
        QVERIFY(s.fake->calls_of(QStringLiteral("save anyway")).isEmpty());
        // The opened bytes are no longer a prefix, so this was no appended update. An unreadable
        // file would pass here as well, which is why qpdf checks it next.
        QVERIFY(!read_file(saved).startsWith(input));
        QCOMPARE(poppler::qpdf_check(saved), 0);
    }
};

QTEST_MAIN(SignedSaveTest)
#include "tst_signed_save.moc"
