// The check a written file passes before it replaces anything
// (engine::check_written against the document it was written from), and the
// writer's handling of encrypted documents that it guards.

#include "engine/engine.h"
#include "raw_pdf.h"
#include "support/fixtures.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

using raw_pdf::ref;

// Deflate data as a FlateDecode stream holds it (qCompress adds a 4-byte
// length before the zlib stream).
QByteArray deflate(const QByteArray &data)
{
    return qCompress(data).mid(4);
}

// Two pages whose content is Deflate-compressed; the second page's content
// is split over two streams. With `broken_second`, the second page's first
// stream is not valid Deflate data, as in a damaged source.
QByteArray compressed_pdf(bool broken_second = false)
{
    raw_pdf::Writer w;
    const int catalog = w.reserve();
    const int pages = w.reserve();
    const int font = w.add("<</Type/Font/Subtype/Type1/BaseFont/Helvetica>>");
    const QByteArray resources = "<</Font<</F1 " + ref(font) + ">>>>";
    const int c1 = w.add_stream("/Filter/FlateDecode", deflate("BT /F1 24 Tf 72 700 Td (Page 1) Tj ET"));
    const int c2 = w.add_stream("/Filter/FlateDecode",
                                broken_second ? QByteArray("this is not deflate data at all") : deflate("BT /F1 24 Tf"));
    const int c3 = w.add_stream("/Filter/FlateDecode", deflate(" 72 700 Td (Page 2) Tj ET"));
    const int p1 = w.add("<</Type/Page/Parent " + ref(pages) + "/MediaBox[0 0 612 792]/Resources " + resources
                         + "/Contents " + ref(c1) + ">>");
    const int p2 = w.add("<</Type/Page/Parent " + ref(pages) + "/MediaBox[0 0 612 792]/Resources " + resources
                         + "/Contents[" + ref(c2) + ' ' + ref(c3) + "]>>");
    w.set(catalog, "<</Type/Catalog/Pages " + ref(pages) + ">>");
    w.set(pages, "<</Type/Pages/Count 2/Kids[" + ref(p1) + ' ' + ref(p2) + "]>>");
    return w.finish(catalog);
}

// `plain` rewritten by qpdf with `options`, its objects packed into object
// streams; empty when qpdf is missing or fails.
QByteArray qpdf_packed(const QByteArray &plain, const QStringList &options = {})
{
    QTemporaryDir dir;
    const QString in = dir.filePath(QStringLiteral("in.pdf"));
    const QString out = dir.filePath(QStringLiteral("out.pdf"));
    if (!fixtures::write_file(in, plain))
        return {};
    QProcess qpdf;
    qpdf.start(QStringLiteral("qpdf"), QStringList{QStringLiteral("--object-streams=generate")} + options
                                           + QStringList{in, out});
    if (!qpdf.waitForFinished(30000) || qpdf.exitCode() != 0)
        return {};
    QFile file(out);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// `plain` encrypted by qpdf with the empty user password and the owner
// password "owner", its objects packed into object streams; empty when qpdf
// is missing or fails.
QByteArray qpdf_encrypted(const QByteArray &plain, const QStringList &method)
{
    return qpdf_packed(plain, QStringList{QStringLiteral("--allow-weak-crypto"), QStringLiteral("--encrypt"), QString(),
                                          QStringLiteral("owner")}
                                  + method + QStringList{QStringLiteral("--")});
}

// Replaces every `from` in `bytes` by `to` of the same length, so that every
// offset stays right.
QByteArray same_length_replace(QByteArray bytes, const QByteArray &from, const QByteArray &to)
{
    Q_ASSERT(from.size() == to.size());
    return bytes.replace(from, to);
}

// A level-4 save of `pdf` after a stamp on every page, with the copy it was
// written from.
struct Written
{
    std::unique_ptr<engine::Document> copy;
    QByteArray bytes;
};

Written stamped_save(const QByteArray &pdf, int stamped_pages = -1)
{
    Written written{engine::Document::open_memory(pdf), {}};
    const int count = stamped_pages < 0 ? written.copy->page_count() : stamped_pages;
    for (int i = 0; i < count; ++i)
        written.copy->insert_text(i, QPointF(100, 300), QStringLiteral("Stamp %1").arg(i + 1), 18);
    written.bytes = written.copy->save_to_memory(engine::Document::SaveOptions{4, true});
    return written;
}

// The data of the first stream after `marker` in `bytes` with its middle
// bytes inverted.
QByteArray damage_first_stream(QByteArray bytes, const QByteArray &marker = {})
{
    const qsizetype start = bytes.indexOf("stream\n", bytes.indexOf(marker)) + 7;
    const qsizetype end = bytes.indexOf("endstream", start);
    for (qsizetype i = start + (end - start) / 3; i < start + 2 * (end - start) / 3; ++i)
        bytes[i] = char(~bytes[i]);
    return bytes;
}

// Every page of `copy` stamped, and the copy saved.
QByteArray stamped(engine::Document &copy)
{
    for (int i = 0; i < copy.page_count(); ++i)
        copy.insert_text(i, QPointF(100, 300), QStringLiteral("Stamp"), 18);
    return copy.save_to_memory(engine::Document::SaveOptions{});
}

} // namespace

Q_DECLARE_METATYPE(engine::ContentDecode)

class WrittenCheckTest : public QObject
{
    Q_OBJECT

private slots:
    void content_decode_data()
    {
        QTest::addColumn<bool>("broken_second");
        QTest::newRow("sound pages") << false;
        QTest::newRow("second page's stream is not deflate data") << true;
    }
    // A decoding fault that MuPDF only warns about (and shows the page as
    // far as it got) still counts against the page.
    void content_decode()
    {
        QFETCH(bool, broken_second);
        const auto doc = engine::Document::open_memory(compressed_pdf(broken_second));
        QCOMPARE(doc->content_decode(0), engine::ContentDecode::clean);
        if (broken_second)
            QVERIFY(doc->content_decode(1) != engine::ContentDecode::clean);
        else
            QCOMPARE(doc->content_decode(1), engine::ContentDecode::clean);
    }

    // A written file is refused for what a faulty writer or a damaged write
    // would do to it, and passes when sound. The message says what failed.
    void written_file_data()
    {
        QTest::addColumn<bool>("object_streams"); // the source, and so the file, has them
        QTest::addColumn<QString>("damage");
        QTest::addColumn<QString>("message");  // part of the error; empty: passes
        for (bool packed : {false, true}) {
            const char *layout = packed ? "object streams" : "classic table";
            QTest::addRow("%s, sound", layout) << packed << "none" << "";
            QTest::addRow("%s, a page missing", layout) << packed << "source with a page more" << "2 pages instead of 3";
            QTest::addRow("%s, content stream bytes damaged", layout) << packed << "stream" << "content of page";
            QTest::addRow("%s, cut short", layout) << packed << "cut" << "failed its check";
            QTest::addRow("%s, offsets all shifted", layout) << packed << "shift" << "cross-reference table is damaged";
            QTest::addRow("%s, not a PDF at all", layout) << packed << "garbage" << "failed its check";
        }
        QTest::newRow("object streams, an object stream damaged") << true << "object stream" << "failed its check";
    }
    void written_file()
    {
        QFETCH(bool, object_streams);
        QFETCH(QString, damage);
        QFETCH(QString, message);
        const QByteArray input = object_streams ? qpdf_packed(compressed_pdf()) : compressed_pdf();
        if (input.isEmpty())
            QSKIP("qpdf is not available");
        Written written = stamped_save(input);
        QCOMPARE(written.bytes.contains("/Type/ObjStm"), object_streams);
        std::unique_ptr<engine::Document> source = std::move(written.copy);
        if (damage == "source with a page more") {
            source = engine::Document::open_memory(fixtures::make_numbered_pdf(3));
        } else if (damage == "stream") {
            written.bytes = damage_first_stream(written.bytes);
        } else if (damage == "object stream") {
            written.bytes = damage_first_stream(written.bytes, "/Type/ObjStm");
        } else if (damage == "cut") {
            written.bytes.truncate(written.bytes.size() / 2);
        } else if (damage == "shift") {
            // A comment line after the header: every offset now points 21
            // bytes before its object, which a reader can only repair.
            written.bytes.insert(written.bytes.indexOf('\n') + 1, "%shifted-by-a-comment\n");
        } else if (damage == "garbage") {
            written.bytes = "not a PDF at all";
        }
        try {
            engine::check_written(written.bytes, *source);
            QVERIFY2(message.isEmpty(), "the damaged file passed");
        } catch (const engine::Error &error) {
            QVERIFY2(!message.isEmpty(), qPrintable(error.message()));
            QVERIFY2(error.message().contains(message), qPrintable(error.message()));
        }
    }

    // A page that was already damaged in the document it was written from is
    // no fault of the writer: it does not stop the save.
    void damage_already_in_the_source_passes()
    {
        // Page 2 takes no stamp: MuPDF stops reading its content at the
        // damage, so one added after it would not show, and is refused.
        const Written written = stamped_save(compressed_pdf(true), 1);
        QVERIFY(written.copy->content_decode(1) != engine::ContentDecode::clean);
        engine::check_written(written.bytes, *written.copy);
        // ...while the first page, sound in the source, is still held to it.
        QVERIFY_THROWS_EXCEPTION(engine::Error,
                                 engine::check_written(damage_first_stream(written.bytes), *written.copy));
    }

    // Encrypted documents (owner password only, objects in object streams, so
    // that the write renumbers them) keep their encryption through a stamped
    // level-4 save, with the hashing merge and with MuPDF's own, and the
    // result passes the check; the same file with its /Encrypt entry lost,
    // its strings and streams still encrypted, does not.
    void encrypted_document_data()
    {
        QTest::addColumn<QStringList>("method");
        QTest::addColumn<bool>("library_dedup");
        const QList<std::pair<const char *, QStringList>> methods = {
            {"RC4-40", {"40", "--"}},
            {"RC4-128", {"128", "--use-aes=n"}},
            {"AES-128", {"128", "--use-aes=y"}},
            {"AES-256", {"256"}},
        };
        for (const auto &[name, args] : methods) {
            QTest::addRow("%s, hashing merge", name) << args << false;
            QTest::addRow("%s, MuPDF's merge", name) << args << true;
        }
    }
    void encrypted_document()
    {
        QFETCH(QStringList, method);
        QFETCH(bool, library_dedup);
        if (method.last() == "--")
            method.removeLast();
        const QByteArray input = qpdf_encrypted(fixtures::make_numbered_pdf(3), method);
        if (input.isEmpty())
            QSKIP("qpdf is not available");

        const auto copy = engine::Document::open_memory(engine::Document::open_memory(input)->serialize());
        QVERIFY(!copy->needs_password());
        for (int i = 0; i < 3; ++i)
            copy->insert_text(i, QPointF(100, 300), QStringLiteral("Stamp %1").arg(i + 1), 18);
        const QByteArray saved = copy->save_to_memory(engine::Document::SaveOptions{4, true, library_dedup});
        engine::check_written(saved, *copy);

        const auto reopened = engine::Document::open_memory(saved);
        QCOMPARE(reopened->page_count(), 3);
        QVERIFY(saved.contains("/Encrypt"));
        QVERIFY(saved.contains("/Standard"));
        for (int i = 0; i < 3; ++i) {
            const auto page = reopened->load_page(i);
            QCOMPARE(page->search(QStringLiteral("Page %1").arg(i + 1)).size(), 1);
            QCOMPARE(page->search(QStringLiteral("Stamp %1").arg(i + 1)).size(), 1);
        }

        const QByteArray lost = same_length_replace(saved, "/Encrypt", "/Encrypz");
        QVERIFY(lost != saved);
        QVERIFY_THROWS_EXCEPTION(engine::Error, engine::check_written(lost, *copy));
    }

    // Against the open document as well as the copy it was written from: the
    // copy is made from the open document's bytes and may have read them
    // otherwise (a damaged file is repaired anew each time it is opened).
    void written_file_against_the_open_document_data()
    {
        QTest::addColumn<int>("pages");            // of the open document
        QTest::addColumn<QByteArray>("written");   // the file as written
        QTest::addColumn<QByteArray>("copy");      // what it was written from
        QTest::addColumn<QString>("failure");      // part of the message; empty: it passes
        const QByteArray three = fixtures::make_numbered_pdf(3);
        QTest::newRow("the same pages, stamped") << 3 << QByteArray() << three << QString();
        QTest::newRow("a page lost in the copy") << 3 << QByteArray() << fixtures::make_numbered_pdf(2)
                                                 << QStringLiteral("2 pages instead of 3");
        QByteArray changed = three;
        const qsizetype at = changed.indexOf("(Page 2)");
        changed.replace(at, 8, "(Page 9)");
        QTest::newRow("a page whose content changed") << 3 << QByteArray() << changed
                                                      << QStringLiteral("content of page 2 differs");
        // A long document: each page is compared with its own, a change
        // deep inside it or on its last page included.
        const QByteArray long_document = fixtures::make_numbered_pdf(90);
        QTest::newRow("90 pages, stamped") << 90 << QByteArray() << long_document << QString();
        for (const int page : {2, 47, 89}) {
            QByteArray swapped = long_document;
            const QByteArray text = QByteArrayLiteral("(Page %1)").replace("%1", QByteArray::number(page));
            const QByteArray other = QByteArrayLiteral("(Page %1)").replace("%1", QByteArray::number(page + 1));
            swapped.replace(swapped.indexOf(text), text.size(), other);
            QTest::addRow("90 pages, page %d's content changed", page)
                << 90 << QByteArray() << swapped << QStringLiteral("content of page %1 differs").arg(page);
        }
        QByteArray locked;
        {
            QTemporaryDir dir;
            const QString in = dir.filePath(QStringLiteral("in.pdf"));
            const QString out = dir.filePath(QStringLiteral("out.pdf"));
            if (fixtures::write_file(in, three)
                && QProcess::execute(QStringLiteral("qpdf"), {QStringLiteral("--encrypt"), QStringLiteral("user"),
                                                               QStringLiteral("owner"), QStringLiteral("256"),
                                                               QStringLiteral("--"), in, out})
                       == 0) {
                QFile file(out);
                if (file.open(QIODevice::ReadOnly))
                    locked = file.readAll();
            }
        }
        if (!locked.isEmpty())
            QTest::newRow("a file that needs a password") << 3 << locked << three << QStringLiteral("needs a password");
    }
    void written_file_against_the_open_document()
    {
        QFETCH(int, pages);
        QFETCH(QByteArray, written);
        QFETCH(QByteArray, copy);
        QFETCH(QString, failure);
        const auto opened = engine::Document::open_memory(fixtures::make_numbered_pdf(pages));
        const auto source = engine::Document::open_memory(copy);
        if (written.isEmpty()) {
            written = stamped(*source);
            // Checked against the copy alone, what was written from it passes,
            // the page the copy lost or changed included.
            engine::check_written(written, *source);
        }
        try {
            engine::check_written(written, *source, engine::AsOpened::record(*opened));
            QVERIFY2(failure.isEmpty(), qPrintable(QStringLiteral("passed, expected: ") + failure));
        } catch (const engine::Error &error) {
            QVERIFY2(!failure.isEmpty() && error.message().contains(failure), qPrintable(error.message()));
        }
    }

    // The document as opened is recorded from the copy itself before
    // anything goes into it: the record keeps what the copy was then, so a
    // page the copy loses afterwards is missed by the check against the copy
    // alone and caught by the one against the record.
    void recorded_before_the_copy_changes_data()
    {
        QTest::addColumn<QList<int>>("kept");   // the pages the copy keeps after the record; empty: all
        QTest::addColumn<QString>("failure");   // part of the message; empty: it passes
        QTest::newRow("stamped only") << QList<int>() << QString();
        QTest::newRow("the middle page dropped") << QList<int>{0, 2} << QStringLiteral("2 pages instead of 3");
    }
    void recorded_before_the_copy_changes()
    {
        QFETCH(QList<int>, kept);
        QFETCH(QString, failure);
        const auto copy = engine::Document::open_memory(fixtures::make_numbered_pdf(3));
        const engine::AsOpened opened = engine::AsOpened::record(*copy);
        if (!kept.isEmpty())
            copy->keep_pages(kept);
        const QByteArray written = stamped(*copy);
        engine::check_written(written, *copy);
        try {
            engine::check_written(written, *copy, opened);
            QVERIFY2(failure.isEmpty(), qPrintable(QStringLiteral("passed, expected: ") + failure));
        } catch (const engine::Error &error) {
            QVERIFY2(!failure.isEmpty() && error.message().contains(failure), qPrintable(error.message()));
        }
    }
};

QTEST_GUILESS_MAIN(WrittenCheckTest)
#include "tst_written_check.moc"
