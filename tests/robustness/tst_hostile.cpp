// Hostile input through the window: for every file of the table, opening
// either refuses it with "Cannot open PDF" or shows it; rendering every page
// in each view mode, searching, stamping, placing and dragging a signature and
// saving either work or fail through the program's own error paths
// (engine::Error, or the "Save error" warning); and the window opens a good
// file afterwards.

#include "annotations/signature_canvas.h"
#include "app/page_label.h"
#include "app/pdf_reader.h"
#include "engine/allocator.h"
#include "engine/engine.h"
#include "robustness/hostile_files.h"
#include "support/fake_prompts.h"
#include "support/fixtures.h"

#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

#include <functional>

namespace {

enum class Expect { opens, refused, either };

constexpr std::uint64_t MiB = std::uint64_t(1) << 20;
constexpr std::uint64_t GiB = std::uint64_t(1) << 30;

// MuPDF's cap for this test: a bomb is stopped after megabytes, so the table
// stays quick; the good documents need far less.
constexpr std::uint64_t test_memory_cap = 32 * MiB;

const QString refusal = QStringLiteral("This test needs a non-password-protected PDF with pages.");

// Runs `qpdf` with `arguments`; its exit code, or -1 when it did not run.
int run_qpdf(const QStringList &arguments, QString *output = nullptr)
{
    const QString qpdf = QStandardPaths::findExecutable(QStringLiteral("qpdf"));
    if (qpdf.isEmpty())
        return -1;
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(qpdf, arguments);
    if (!process.waitForFinished(60000))
        return -1;
    if (output)
        *output = QString::fromLocal8Bit(process.readAll());
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

QString check_text(int status)
{
    switch (status) {
    case 0: return QStringLiteral("clean");
    case 2: return QStringLiteral("errors");
    case 3: return QStringLiteral("warnings");
    default: return QStringLiteral("not run");
    }
}

} // namespace

Q_DECLARE_METATYPE(Expect)

class TestHostile : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void hostile_input_data();
    void hostile_input();
    void sparse_cross_reference_table();

private:
    QString file(const QString &name, const QByteArray &bytes);
    QString encrypted(const QString &name, const QString &user_password);
    // Runs one handler as the program's connections do, except that an error
    // is counted instead of swallowed. Anything but engine::Error escaping a
    // handler fails the test.
    bool attempt(const std::function<void()> &handler);
    void exercise_document(const QString &path, QString &outcome);

    QTemporaryDir dir;
    QString good;
    QByteArray valid;       // three pages, uncompressed
    QByteArray compressed;  // the same, as the engine saves it
    PDFLayoutTest *window = nullptr;
    FakePrompts *fake = nullptr;
    int saves = 0;
};

void TestHostile::initTestCase()
{
    QVERIFY(dir.isValid());
    engine::set_memory_cap(test_memory_cap);
    QList<fixtures::Page> pages;
    for (int i = 0; i < 3; ++i) {
        fixtures::Page page;
        page.texts << fixtures::Text{72, 72, 24, QStringLiteral("Hostile page %1").arg(i + 1)};
        pages << page;
    }
    valid = fixtures::make_pdf(pages);
    compressed = engine::Document::open_memory(valid)->save_to_memory(engine::Document::SaveOptions{});
    good = file(QStringLiteral("good.pdf"), fixtures::make_numbered_pdf(2));

    // One window for the whole table: it has to survive every row.
    window = new PDFLayoutTest;
    fake = new FakePrompts;
    window->prompts.reset(fake);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
}

void TestHostile::cleanupTestCase()
{
    delete window;
    engine::set_memory_cap(0);
    // With the window gone no document is left: MuPDF has every byte back,
    // whatever the rows did.
    QCOMPARE(engine::memory_in_use(), std::uint64_t(0));
}

QString TestHostile::file(const QString &name, const QByteArray &bytes)
{
    const QString path = dir.filePath(name);
    if (!fixtures::write_file(path, bytes))
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

QString TestHostile::encrypted(const QString &name, const QString &user_password)
{
    const QString plain = file(name + QStringLiteral(".plain"), valid);
    const QString path = dir.filePath(name);
    if (run_qpdf({QStringLiteral("--encrypt"), user_password, QStringLiteral("owner-secret"), QStringLiteral("256"),
                  QStringLiteral("--"), plain, path})
        != 0)
        return QString();
    return path;
}

void TestHostile::hostile_input_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<Expect>("expect");
    QTest::addColumn<QString>("message");  // the warning's text when refused; empty: MuPDF's own

    // Cut anywhere: in the header, inside objects and streams, inside the
    // cross-reference table and the trailer.
    const qsizetype size = valid.size();
    QList<qsizetype> cuts;
    for (int i = 1; i < 16; ++i)
        cuts << size * i / 16;
    cuts << valid.indexOf("xref") << valid.indexOf("trailer") << valid.indexOf("startxref") << size - 7 << size - 1;
    for (qsizetype cut : cuts)
        QTest::addRow("truncated at %lld of %lld", qlonglong(cut), qlonglong(size))
            << file(QStringLiteral("truncated-%1.pdf").arg(cut), valid.left(cut)) << Expect::either << QString();

    for (quint32 seed = 1; seed <= 8; ++seed) {
        QTest::addRow("plain file, 10 bytes flipped, seed %u", seed)
            << file(QStringLiteral("flipped-%1.pdf").arg(seed), hostile::flip_bytes(valid, seed, 10)) << Expect::either
            << QString();
        QTest::addRow("compressed file, 10 bytes flipped, seed %u", seed)
            << file(QStringLiteral("flipped-compressed-%1.pdf").arg(seed), hostile::flip_bytes(compressed, seed, 10))
            << Expect::either << QString();
    }

    QTest::newRow("page tree with a cycle") << file(QStringLiteral("cycle.pdf"), hostile::page_tree_cycle())
                                            << Expect::opens << QString();
    QTest::newRow("page tree node that is its own parent")
        << file(QStringLiteral("parent-cycle.pdf"), hostile::parent_cycle()) << Expect::opens << QString();
    QTest::newRow("huge media box") << file(QStringLiteral("huge.pdf"),
                                            hostile::with_media_box("[0 0 14400000 14400000]"))
                                    << Expect::opens << QString();
    QTest::newRow("media box beyond floats") << file(QStringLiteral("huger.pdf"),
                                                     hostile::with_media_box("[0 0 1e39 1e39]"))
                                             << Expect::opens << QString();
    QTest::newRow("zero-area media box") << file(QStringLiteral("zero.pdf"), hostile::with_media_box("[0 0 0 0]"))
                                         << Expect::opens << QString();
    QTest::newRow("zero-width media box") << file(QStringLiteral("zero-width.pdf"),
                                                  hostile::with_media_box("[300 0 300 792]"))
                                          << Expect::opens << QString();
    QTest::newRow("negative media box") << file(QStringLiteral("negative.pdf"),
                                                hostile::with_media_box("[0 0 -612 -792]"))
                                        << Expect::opens << QString();
    QTest::newRow("/Rotate 45") << file(QStringLiteral("rotate-45.pdf"), hostile::with_rotate("45")) << Expect::opens
                                << QString();
    QTest::newRow("/Rotate 1e30") << file(QStringLiteral("rotate-huge.pdf"), hostile::with_rotate("1e30"))
                                  << Expect::opens << QString();
    QTest::newRow("/Rotate as a string") << file(QStringLiteral("rotate-string.pdf"), hostile::with_rotate("(90)"))
                                         << Expect::opens << QString();
    QTest::newRow("arrays and dictionaries nested 100000 deep")
        << file(QStringLiteral("deep.pdf"), hostile::deep_nesting(100000)) << Expect::opens << QString();
    QTest::newRow("content stream inflating to 4 GiB")
        << file(QStringLiteral("content-bomb.pdf"), hostile::content_bomb(4 * GiB)) << Expect::opens << QString();
    QTest::newRow("image claiming 65535 x 65535 pixels")
        << file(QStringLiteral("image-square.pdf"), hostile::image_bomb(65535, 65535, MiB)) << Expect::opens
        << QString();
    QTest::newRow("image claiming 10^9 rows")
        << file(QStringLiteral("image-tall.pdf"), hostile::image_bomb(1, 1000000000, MiB)) << Expect::opens
        << QString();

    const QString open_encrypted = encrypted(QStringLiteral("encrypted-open.pdf"), QString());
    const QString locked = encrypted(QStringLiteral("encrypted-locked.pdf"), QStringLiteral("user-secret"));
    if (!open_encrypted.isEmpty()) {
        QTest::newRow("encrypted, no user password") << open_encrypted << Expect::opens << QString();
        QTest::newRow("encrypted with a user password") << locked << Expect::refused << refusal;
    }

    QTest::newRow("no pages") << file(QStringLiteral("no-pages.pdf"), fixtures::make_pdf({})) << Expect::refused
                              << refusal;
    QTest::newRow("empty file") << file(QStringLiteral("empty.pdf"), QByteArray()) << Expect::refused << QString();
    QDir(dir.path()).mkdir(QStringLiteral("folder.pdf"));
    QTest::newRow("a directory") << dir.filePath(QStringLiteral("folder.pdf")) << Expect::refused << QString();
    QTest::newRow("missing file") << dir.filePath(QStringLiteral("missing.pdf")) << Expect::refused << QString();
    const QString unreadable = file(QStringLiteral("unreadable.pdf"), valid);
    QFile::setPermissions(unreadable, QFileDevice::WriteOwner);
    QTest::newRow("no read permission") << unreadable << Expect::refused << QString();
}

bool TestHostile::attempt(const std::function<void()> &handler)
{
    try {
        handler();
        return true;
    } catch (const engine::Error &) {
        return false;
    }
}

void TestHostile::exercise_document(const QString &path, QString &outcome)
{
    PDFLayoutTest &w = *window;
    QCoreApplication::processEvents();  // the posted first render

    int ok = 0, failed = 0;
    auto count = [&](bool worked) { worked ? ++ok : ++failed; };

    int pages = 0;
    count(attempt([&] { pages = w.document->page_count(); }));
    for (int page = 0; page < std::min(pages, 5); ++page) {
        if (page > 0)
            count(attempt([&] { w.change_page(1); }));
        for (int mode : {1, 2, 0})
            count(attempt([&] { w.change_view_mode(mode); }));
    }
    count(attempt([&] { w.adjust_zoom(0.25); }));
    count(attempt([&] { w.change_view_mode(0); }));
    outcome += QStringLiteral(", %1 pages, handlers %2 worked / %3 failed").arg(pages).arg(ok).arg(failed);

    ok = failed = 0;
    w.find_input->setText(QStringLiteral("Hostile"));  // clears through the connection
    count(attempt([&] { w.find_text(); }));
    count(attempt([&] { w.find_next(); }));
    outcome += QStringLiteral("; search %1 hits").arg(w.search_matches.size());

    w.text_input->setText(QStringLiteral("Hostile stamp"));
    count(attempt([&] { w.add_text(); }));
    if (!w.text_items.isEmpty()) {
        const TextItem item = w.text_items.last();
        const QPoint at(qRound((item.x + 2) * w.render_scale), qRound((item.y - item.size / 3) * w.render_scale));
        count(attempt([&] { w.text_mouse_press(at); }));
        count(attempt([&] { w.text_mouse_move(at + QPoint(15, 10)); }));
        count(attempt([&] { w.text_mouse_release(at + QPoint(15, 10)); }));
    }
    w.signature_canvas->strokes = {{QPoint(20, 30), QPoint(80, 90), QPoint(200, 40)}};
    count(attempt([&] { w.draw_signature(); }));
    if (!w.signatures.isEmpty()) {
        count(attempt([&] { w.change_signature_size(60); }));
        const SignatureItem item = w.signatures.last();
        const QPoint at(qRound((item.x + item.width / 2) * w.render_scale),
                        qRound((item.y + item.height / 2) * w.render_scale));
        count(attempt([&] { w.text_mouse_press(at); }));
        count(attempt([&] { w.text_mouse_move(at - QPoint(10, 20)); }));
        count(attempt([&] { w.text_mouse_release(at - QPoint(10, 20)); }));
    }
    outcome += QStringLiteral("; %1 stamps, %2 signatures, edits %3 worked / %4 failed")
                   .arg(w.text_items.size())
                   .arg(w.signatures.size())
                   .arg(ok)
                   .arg(failed);

    // Saving reports its own errors: it must never throw.
    const QString saved = dir.filePath(QStringLiteral("saved-%1.pdf").arg(++saves));
    const qsizetype warnings = fake->calls_of(QStringLiteral("warning")).size();
    fake->save_answers << saved;
    w.save_pdf();
    const QList<FakePrompts::Call> after = fake->calls_of(QStringLiteral("warning"));
    if (after.size() > warnings) {
        QCOMPARE(after.size(), warnings + 1);
        QCOMPARE(after.last().caption, QStringLiteral("Save error"));
        QVERIFY(!after.last().text.isEmpty());
        outcome += QStringLiteral("; save refused: ") + after.last().text;
    } else {
        QCOMPARE(w.current_filename, saved);
        QVERIFY(w.document);
        QVERIFY(w.text_items.isEmpty() && w.signatures.isEmpty());
        // MuPDF repairs what it can read and writes the rest as it found
        // it, so a damaged file may stay damaged (a page tree cycle, a broken
        // content stream); a sound one must come out sound.
        const int input_check = run_qpdf({QStringLiteral("--check"), path});
        QString report;
        const int status = run_qpdf({QStringLiteral("--check"), saved}, &report);
        if (status != -1 && input_check == 0)
            QVERIFY2(status == 0, qPrintable(report));
        outcome += QStringLiteral("; saved, qpdf --check %1 (on the input: %2)")
                       .arg(check_text(status), check_text(input_check));
    }
}

void TestHostile::hostile_input()
{
    QFETCH(QString, path);
    QFETCH(Expect, expect);
    QFETCH(QString, message);
    if (QTest::currentDataTag() == QLatin1String("no read permission") && geteuid() == 0)
        QSKIP("root reads every file");

    QElapsedTimer timer;
    timer.start();
    PDFLayoutTest &w = *window;
    const qsizetype warnings = fake->calls_of(QStringLiteral("warning")).size();
    fake->open_answers << path;
    w.open_pdf();
    const QList<FakePrompts::Call> after = fake->calls_of(QStringLiteral("warning"));

    QString outcome;
    if (after.size() > warnings) {
        QCOMPARE(after.size(), warnings + 1);
        QCOMPARE(after.last().caption, QStringLiteral("Cannot open PDF"));
        QVERIFY(!after.last().text.isEmpty());
        if (!message.isEmpty())
            QCOMPARE(after.last().text, message);
        QVERIFY2(expect != Expect::opens, qPrintable(after.last().text));
        outcome = QStringLiteral("refused: ") + after.last().text;
    } else {
        QVERIFY(expect != Expect::refused);
        QCOMPARE(w.current_filename, path);
        outcome = QStringLiteral("opened");
        exercise_document(path, outcome);
        if (QTest::currentTestFailed())
            return;
    }

    // The program goes on: a good file opens and shows its first page.
    const qsizetype before_good = fake->calls_of(QStringLiteral("warning")).size();
    fake->open_answers << good;
    w.open_pdf();
    QCOMPARE(fake->calls_of(QStringLiteral("warning")).size(), before_good);
    QCOMPARE(w.current_filename, good);
    w.render_page();
    QCOMPARE(w.page_info->text(), QStringLiteral("1/2"));
    QVERIFY(w.page_view->has_page());
    QCOMPARE(w.find_status->text(), QString());

    qInfo("%s: %s (%lld ms)", QTest::currentDataTag(), qPrintable(outcome), qlonglong(timer.elapsed()));
}

// A sound file (qpdf finds nothing wrong) whose cross-reference table lists
// an object numbered 2,000,000 among a handful: saving it must not take time
// that grows with the square of the table, as merging duplicates by
// comparing every pair of entries does (hours here).
void TestHostile::sparse_cross_reference_table()
{
    // The table alone takes 80 MB; give MuPDF the room a real machine has.
    engine::set_memory_cap(512 * MiB);
    const QString path = file(QStringLiteral("far-object.pdf"), hostile::far_object_number(2000000));
    const int input_check = run_qpdf({QStringLiteral("--check"), path});
    QVERIFY(input_check == 0 || input_check == -1);  // -1: no qpdf
    PDFLayoutTest &w = *window;
    fake->calls.clear();
    fake->open_answers << path;
    w.open_pdf();
    QVERIFY(fake->calls_of(QStringLiteral("warning")).isEmpty());
    QCoreApplication::processEvents();
    w.text_input->setText(QStringLiteral("Far"));
    w.add_text();
    const QString saved = dir.filePath(QStringLiteral("far-object-saved.pdf"));
    fake->save_answers << saved;
    w.save_pdf();
    QVERIFY(fake->calls_of(QStringLiteral("warning")).isEmpty());
    QCOMPARE(w.current_filename, saved);
    const int saved_check = run_qpdf({QStringLiteral("--check"), saved});
    QVERIFY(saved_check == 0 || saved_check == -1);
    engine::set_memory_cap(test_memory_cap);
}

QTEST_MAIN(TestHostile)
#include "tst_hostile.moc"
