// "Save PDF" with a document that is encrypted with an owner password only
// (it opens without a password): the saved file keeps the encryption as it
// was (method, permissions, owner password) and its objects in object streams
// where the document had them, is sound for qpdf, and every
// page's text, the stamps included, is still extracted by poppler.

#include "app/pdf_reader.h"
#include "engine/engine.h"
#include "output_session.h"
#include "poppler.h"
#include "support/fixtures.h"

#include <QRegularExpression>
#include <QTest>

namespace {

// qpdf --show-encryption of `pdf` opened with `password`.
QString encryption(const QString &pdf, const QString &password = QString())
{
    QStringList args{QStringLiteral("--show-encryption"), pdf};
    if (!password.isEmpty())
        args.prepend(QStringLiteral("--password=") + password);
    const poppler::Result r = poppler::run(QStringLiteral("qpdf"), args);
    return QString::fromUtf8(r.out + r.err);
}

// The lines of qpdf's report that describe the encryption itself.
QString line(const QString &report, const QString &key)
{
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("^%1.*$").arg(QRegularExpression::escape(key)),
                           QRegularExpression::MultilineOption)
            .match(report);
    return m.hasMatch() ? m.captured(0) : QString();
}

} // namespace

class EncryptedSaveTest : public QObject
{
    Q_OBJECT

private slots:
    void encryption_kept_data()
    {
        QTest::addColumn<QStringList>("method");     // qpdf --encrypt's key length and options
        QTest::addColumn<bool>("object_streams");   // objects packed, so the write renumbers them
        QTest::addColumn<int>("stamps");
        QTest::addColumn<bool>("over_open_file");
        const QList<std::pair<const char *, QStringList>> methods = {
            {"RC4-40", {"40", "--print=n", "--modify=n"}},
            {"RC4-128", {"128", "--use-aes=n", "--print=none", "--modify=none"}},
            {"AES-128", {"128", "--use-aes=y", "--print=low", "--extract=n"}},
            {"AES-256", {"256", "--print=none", "--modify=form"}},
        };
        for (const auto &[name, args] : methods) {
            for (bool packed : {true, false}) {
                const char *layout = packed ? "object streams" : "plain objects";
                QTest::addRow("%s, %s, no stamps, new file", name, layout) << args << packed << 0 << false;
                QTest::addRow("%s, %s, stamps, new file", name, layout) << args << packed << 3 << false;
                QTest::addRow("%s, %s, stamps, over the open file", name, layout) << args << packed << 3 << true;
            }
        }
        QTest::newRow("AES-256, many stamps, over the open file")
            << QStringList{QStringLiteral("256")} << true << 40 << true;
    }
    void encryption_kept()
    {
        QFETCH(QStringList, method);
        QFETCH(bool, object_streams);
        QFETCH(int, stamps);
        QFETCH(bool, over_open_file);

        Session s;
        const QString plain = s.path(QStringLiteral("plain.pdf"));
        const QString input = s.path(QStringLiteral("report.pdf"));
        QVERIFY(fixtures::write_file(plain, fixtures::make_numbered_pdf(3)));
        QStringList args{QStringLiteral("--allow-weak-crypto")};
        if (object_streams)
            args << QStringLiteral("--object-streams=generate");
        args << QStringLiteral("--encrypt") << QString() << QStringLiteral("owner") << method << QStringLiteral("--")
             << plain << input;
        const poppler::Result made = poppler::run(QStringLiteral("qpdf"), args);
        if (made.exit_code == -1)
            QSKIP("qpdf is not available");
        QVERIFY2(made.exit_code == 0, made.err.constData());
        QFile in_file(input);
        QVERIFY(in_file.open(QIODevice::ReadOnly));
        const QString before = encryption(input);

        QVERIFY(s.open(in_file.readAll()));
        for (int i = 0; i < stamps; ++i)
            s.stamp(i % 3, QStringLiteral("Stamp%1").arg(i + 1), 100, 300 + 12 * (i / 3), 10);
        const QString saved = over_open_file ? input : s.path(QStringLiteral("saved.pdf"));
        s.save_as(saved);
        QVERIFY2(s.warnings().isEmpty(), qPrintable(s.warnings().value(0).text));
        QCOMPARE(s.window.current_filename, saved);
        QCOMPARE(s.window.document->page_count(), 3);

        QCOMPARE(poppler::qpdf_check(saved), 0);
        // Packed objects stay packed, encrypted with their object stream.
        if (object_streams)
            QVERIFY(poppler::compressed_objects(saved) > 0);
        else
            QCOMPARE(poppler::compressed_objects(saved), 0);
        // The same method and permissions, still opened by the owner password.
        const QString after = encryption(saved);
        for (const QString &key : {QStringLiteral("R ="), QStringLiteral("P ="),
                                   QStringLiteral("stream encryption method"),
                                   QStringLiteral("string encryption method")})
            QCOMPARE(line(after, key), line(before, key));
        QVERIFY(!line(after, QStringLiteral("R =")).isEmpty());
        QVERIFY2(encryption(saved, QStringLiteral("owner")).contains(QStringLiteral("Supplied password is owner password")),
                 qPrintable(encryption(saved, QStringLiteral("owner"))));

        for (int page = 1; page <= 3; ++page)
            QVERIFY2(poppler::page_text(saved, page).contains(QStringLiteral("Page %1").arg(page)),
                     qPrintable(poppler::page_text(saved, page)));
        for (int i = 0; i < stamps; ++i)
            QVERIFY2(poppler::page_text(saved, i % 3 + 1).contains(QStringLiteral("Stamp%1").arg(i + 1)),
                     qPrintable(QStringLiteral("Stamp%1 missing").arg(i + 1)));
    }
};

QTEST_MAIN(EncryptedSaveTest)
#include "tst_encrypted_save.moc"
