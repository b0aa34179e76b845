// Hostile input through the window: for every file of the table, opening
// either refuses it with "Cannot open PDF" or shows it; rendering every page
// in each view mode, searching, stamping, placing and dragging a signature and
// saving either work or fail through the program's own error paths
// (engine::Error, or the "Save error" warning); and the window opens a good
// file afterwards.

#include "annotations/signature_canvas.h"
#include "app/pdf_reader.h"
#include "engine/allocator.h"
#include "engine/engine.h"
#include "output/native_path.h"
#include "output/poppler.h"
#include "output/print.h"
#include "robustness/hostile_files.h"
#include "support/fake_prompts.h"
#include "support/fixtures.h"
#include "view/page_label.h"

#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPrinter>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>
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

// The engine's work budget for this test: a page built to draw for hours is
// abandoned after this much, so the table stays quick. Every sound page here
// draws in milliseconds, also under the sanitizers.
constexpr int test_work_budget_ms = 1000;

// Runs `qpdf` with `arguments`; its exit code, or -1 when it did not run.
// qpdf's own run, or -1 when it is missing or takes longer than `timeout_ms`
// (its check of a stream that inflates to gigabytes takes minutes).
int run_qpdf(const QStringList &arguments, QString *output = nullptr, int timeout_ms = 15000)
{
    const QString qpdf = QStandardPaths::findExecutable(QStringLiteral("qpdf"));
    if (qpdf.isEmpty())
        return -1;
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(qpdf, arguments);
    if (!process.waitForFinished(timeout_ms)) {
        process.kill();
        process.waitForFinished();
        return -1;
    }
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
    void page_count_is_what_the_tree_holds_data();
    void page_count_is_what_the_tree_holds();
    void page_count_survives_a_later_rebuild();
    void runaway_page_is_abandoned_and_the_program_goes_on();
    void file_rewritten_in_place_after_open_does_not_reach_the_save();
    void missing_file_names_the_reason();
    void file_name_that_is_not_utf8_opens();
    void stamp_with_control_characters_saves_data();
    void stamp_with_control_characters_saves();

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
    engine::set_work_budget_ms(test_work_budget_ms);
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
    engine::set_work_budget_ms(0);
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

    QTest::newRow("page tree root claiming 2147483647 pages")
        << file(QStringLiteral("count-max.pdf"), hostile::claimed_page_count("2147483647")) << Expect::opens
        << QString();
    QTest::newRow("page tree root claiming -1 pages")
        << file(QStringLiteral("count-negative.pdf"), hostile::claimed_page_count("-1")) << Expect::opens
        << QString();
    QTest::newRow("24 nested forms, each drawing the next twice")
        << file(QStringLiteral("nested-forms.pdf"), hostile::nested_forms(24)) << Expect::opens << QString();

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
    // Read whole at open, so anything without an end is refused, without
    // waiting for a writer.
    QTest::newRow("a device without end") << QStringLiteral("/dev/zero") << Expect::refused << QString();
    const QString fifo = dir.filePath(QStringLiteral("pipe.pdf"));
    if (::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0)
        QTest::newRow("a named pipe") << fifo << Expect::refused << QString();
    // Larger than the memory cap in force (a sparse file: no disk is used).
    const QString oversized = file(QStringLiteral("oversized.pdf"), valid);
    QFile(oversized).resize(qint64(2 * test_memory_cap));
    QTest::newRow("file larger than the memory cap") << oversized << Expect::refused << QString();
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

    // Saving reports its own errors. Only the render after a save that
    // succeeded may fail, and that ends the handler as a failed render does,
    // through the guard the button's connection uses.
    const QString saved = dir.filePath(QStringLiteral("saved-%1.pdf").arg(++saves));
    const qsizetype warnings = fake->calls_of(QStringLiteral("warning")).size();
    fake->save_answers << saved;
    w.guard(&PDFLayoutTest::save_pdf)();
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

// The page count is what the page tree holds, whatever its /Count entries
// claim: every counted page loads, and the window shows that many.
void TestHostile::page_count_is_what_the_tree_holds_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("pages");
    QTest::newRow("root claims 2147483647") << hostile::claimed_page_count("2147483647") << 3;
    QTest::newRow("root claims -1") << hostile::claimed_page_count("-1") << 3;
    QTest::newRow("root claims 0") << hostile::claimed_page_count("0") << 3;
    QTest::newRow("root claims 2") << hostile::claimed_page_count("2") << 3;
    QTest::newRow("root claims a name") << hostile::claimed_page_count("/Many") << 3;
    QTest::newRow("inner nodes claim too many and too few")
        << hostile::claimed_inner_counts("5", "2147483647", "1") << 5;
    QTest::newRow("inner nodes claim negative counts") << hostile::claimed_inner_counts("5", "-1", "-7") << 5;
    QTest::newRow("honest tree") << hostile::claimed_inner_counts("5", "2", "3") << 5;
    QTest::newRow("page tree with a cycle") << hostile::page_tree_cycle() << 1;
    QTest::newRow("null kids, also in a direct inner node") << hostile::null_kids() << 3;
}

void TestHostile::page_count_is_what_the_tree_holds()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, pages);
    const std::unique_ptr<engine::Document> document = engine::Document::open_memory(bytes);
    QCOMPARE(document->page_count(), pages);
    for (int i = 0; i < pages; ++i)
        QCOMPARE(document->load_page(i)->size(), QSizeF(612, 792));

    // Through the window: the page label counts the real pages, and paging
    // past the last one stays on it.
    const QString path = file(QStringLiteral("counted-%1.pdf").arg(QTest::currentDataTag()), bytes);
    PDFLayoutTest &w = *window;
    fake->calls.clear();
    fake->open_answers << path;
    w.open_pdf();
    QVERIFY(fake->calls_of(QStringLiteral("warning")).isEmpty());
    QCoreApplication::processEvents();
    QCOMPARE(w.page_info->text(), QStringLiteral("1/%1").arg(pages));
    for (int i = 0; i < pages + 2; ++i)
        w.change_page(1);
    QCOMPARE(w.page_number, pages - 1);
    QVERIFY(w.page_view->has_page());
}

// MuPDF rebuilds a damaged file's cross-reference table when an object
// fails to load, long after the open: here the last page's content, which a
// save reads. The rebuilt table takes another page tree, one that claims
// 2147483647 pages. The count stays what the tree holds, and the stamped
// save (which records every page as it was open) goes through.
void TestHostile::page_count_survives_a_later_rebuild()
{
    const QByteArray bytes = hostile::tree_replaced_by_rebuild("2147483647");
    const std::unique_ptr<engine::Document> document = engine::Document::open_memory(bytes);
    QCOMPARE(document->page_count(), 3);
    (void)document->serialize();
    QCOMPARE(document->page_count(), 3);
    QVERIFY(document->load_page(2)->text().contains(QStringLiteral("Hostile page")));

    const QString path = file(QStringLiteral("rebuilt-later.pdf"), bytes);
    PDFLayoutTest &w = *window;
    fake->calls.clear();
    fake->open_answers << path;
    w.open_pdf();
    QCoreApplication::processEvents();
    QCOMPARE(w.page_info->text(), QStringLiteral("1/3"));
    w.text_input->setText(QStringLiteral("Stamped"));
    w.add_text();
    const QString saved = dir.filePath(QStringLiteral("rebuilt-later-saved.pdf"));
    fake->save_answers << saved;
    w.save_pdf();
    QVERIFY(fake->calls_of(QStringLiteral("warning")).isEmpty());
    QCOMPARE(w.current_filename, saved);
    QCOMPARE(poppler::page_count(saved), 3);
    const QString first = poppler::page_text(saved, 1);
    QVERIFY(first.contains(QStringLiteral("Hostile page")));
    QVERIFY(first.contains(QStringLiteral("Stamped")));
    QVERIFY(poppler::page_text(saved, 3).contains(QStringLiteral("Hostile page")));
}

// A page that would draw for hours is abandoned once the work budget is
// spent, for rendering and for searching; the page area says so, the page is
// not tried again at another zoom, and the rest of the document works.
void TestHostile::runaway_page_is_abandoned_and_the_program_goes_on()
{
    // The page is recorded before it is drawn: give MuPDF the room a real
    // machine has, so that the budget, not the memory, is what runs out.
    engine::set_memory_cap(512 * MiB);
    const QByteArray bytes = hostile::nested_forms(24, true);
    {
        const std::unique_ptr<engine::Document> document = engine::Document::open_memory(bytes);
        const std::unique_ptr<engine::Page> page = document->load_page(0);
        QVERIFY_THROWS_EXCEPTION(engine::Timeout, page->render(0.5));
        QVERIFY_THROWS_EXCEPTION(engine::Timeout, page->search(QStringLiteral("Hostile")));
        // The same forms nested 4 deep draw in no time, square and all.
        const std::unique_ptr<engine::Document> shallow = engine::Document::open_memory(hostile::nested_forms(4));
        const QImage image = shallow->load_page(0)->render(1.0);
        QCOMPARE(image.pixelColor(20, 792 - 20), QColor(127, 127, 127));
    }

    PDFLayoutTest &w = *window;
    const QString path = file(QStringLiteral("runaway.pdf"), bytes);
    fake->calls.clear();
    fake->open_answers << path;
    w.open_pdf();
    QVERIFY(fake->calls_of(QStringLiteral("warning")).isEmpty());
    QCoreApplication::processEvents();  // the first render, which gives up
    QCOMPARE(w.page_view->text(), QStringLiteral("This page took too long to draw."));
    QVERIFY(!w.page_view->has_page());
    QVERIFY(w.page_raster.overdue);
    QVERIFY_THROWS_EXCEPTION(engine::Timeout, w.adjust_zoom(0.25));
    QCOMPARE(w.page_view->text(), QStringLiteral("This page took too long to draw."));

    // Searching gives up on that page the same way, off the GUI thread: the
    // Find ends with the hits of the other pages, marked as a part, and says
    // why in its tool tip.
    w.find_input->setText(QStringLiteral("Hostile"));
    w.find_text();
    QTRY_VERIFY_WITH_TIMEOUT(!w.search_run, 60000);
    QCOMPARE(w.search_failed_pages, 1);
    QVERIFY2(w.find_status->text() == QStringLiteral("Incomplete") || w.find_status->text().endsWith(QLatin1Char('+')),
             qPrintable(w.find_status->text()));
    QVERIFY2(w.find_status->toolTip().contains(QStringLiteral("This page took too long to search.")),
             qPrintable(w.find_status->toolTip()));
    // The page is remembered: with a budget it would take minutes to spend,
    // the next Find still ends at once, as it does not read the page again.
    const int budget = engine::set_work_budget_ms(600000);
    w.find_input->setText(QStringLiteral("Hostile again"));
    w.find_text();
    QTRY_VERIFY_WITH_TIMEOUT(!w.search_run, 30000);
    QCOMPARE(w.search_failed_pages, 1);
    engine::set_work_budget_ms(budget);

    // Printing page images (for a printer that takes no PDF) stops at it
    // with the reason.
    set_print_route_hook([](const QPrinter &) { return PrintRoute::raster; });
    fake->accept_print = true;
    QTemporaryDir out;
    const QString printed = out.filePath(QStringLiteral("printed.pdf"));
    fake->prepare_printer = [printed](QPrinter *printer) {
        printer->setOutputFormat(QPrinter::PdfFormat);
        printer->setOutputFileName(printed);
        printer->setResolution(72);
    };
    w.print_pdf();
    const QList<FakePrompts::Call> warnings = fake->calls_of(QStringLiteral("warning"));
    QCOMPARE(warnings.size(), 1);
    QCOMPARE(warnings[0].caption, QStringLiteral("Print error"));
    QCOMPARE(warnings[0].text, QStringLiteral("This page took too long to draw."));
    fake->prepare_printer = nullptr;
    set_print_route_hook({});

    // The next page draws, and the stamp on it saves.
    w.change_page(1);
    QCOMPARE(w.page_number, 1);
    QVERIFY(w.page_view->has_page());
    w.text_input->setText(QStringLiteral("Still here"));
    w.add_text();
    QCOMPARE(w.text_items.size(), 1);
    engine::set_memory_cap(test_memory_cap);
}

// The document reads the bytes it was opened from: another program
// overwriting the same file (same inode, other content) changes nothing in
// what a later save writes.
void TestHostile::file_rewritten_in_place_after_open_does_not_reach_the_save()
{
    fixtures::Page original;
    original.texts << fixtures::Text{72, 100, 20, QStringLiteral("Original wording")};
    fixtures::Page replaced;
    replaced.texts << fixtures::Text{72, 300, 20, QStringLiteral("Replacement text that is longer than before")};
    replaced.texts << fixtures::Text{72, 400, 20, QStringLiteral("and has a second line")};
    const QString path = file(QStringLiteral("rewritten.pdf"), fixtures::make_pdf({original, original}));

    PDFLayoutTest &w = *window;
    fake->calls.clear();
    fake->open_answers << path;
    w.open_pdf();
    QVERIFY(fake->calls_of(QStringLiteral("warning")).isEmpty());
    QCoreApplication::processEvents();

    struct stat before {};
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &before), 0);
    {
        QFile rewrite(path);
        QVERIFY(rewrite.open(QIODevice::ReadWrite | QIODevice::Truncate));
        QVERIFY(rewrite.write(fixtures::make_pdf({replaced})) > 0);
    }
    struct stat after {};
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &after), 0);
    QCOMPARE(after.st_ino, before.st_ino);

    w.page_number = 1;
    w.text_input->setText(QStringLiteral("Stamped"));
    w.add_text();
    const QString saved = dir.filePath(QStringLiteral("rewritten-saved.pdf"));
    fake->save_answers << saved;
    w.save_pdf();
    QVERIFY(fake->calls_of(QStringLiteral("warning")).isEmpty());
    QCOMPARE(w.current_filename, saved);
    QCOMPARE(poppler::page_count(saved), 2);
    QVERIFY(poppler::page_text(saved, 1).contains(QStringLiteral("Original wording")));
    const QString second = poppler::page_text(saved, 2);
    QVERIFY(second.contains(QStringLiteral("Original wording")));
    QVERIFY(second.contains(QStringLiteral("Stamped")));
    QVERIFY(!second.contains(QStringLiteral("Replacement")));
    const int check = run_qpdf({QStringLiteral("--check"), saved});
    QVERIFY(check == 0 || check == -1);  // -1: no qpdf
}

void TestHostile::missing_file_names_the_reason()
{
    const QString path = dir.filePath(QStringLiteral("not-there.pdf"));
    fake->calls.clear();
    fake->open_answers << path;
    window->open_pdf();
    const QList<FakePrompts::Call> warnings = fake->calls_of(QStringLiteral("warning"));
    QCOMPARE(warnings.size(), 1);
    QCOMPARE(warnings[0].caption, QStringLiteral("Cannot open PDF"));
    QCOMPARE(warnings[0].text, QStringLiteral("cannot open %1: No such file or directory").arg(path));
}

// A file name is handed on in the file system's own bytes: a name that is not
// valid UTF-8 (made here through the POSIX calls) opens, and saves beside
// itself.
void TestHostile::file_name_that_is_not_utf8_opens()
{
    const QByteArray name = QFile::encodeName(dir.path()) + "/\xff\xfe-latin1-\xe9.pdf";
    const QByteArray bytes = fixtures::make_numbered_pdf(3);
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    QVERIFY(fd >= 0);
    QCOMPARE(::write(fd, bytes.constData(), size_t(bytes.size())), ssize_t(bytes.size()));
    ::close(fd);

    // Qt shows the name with U+FFFD for each stray byte, as a file dialog
    // returns it; those do not encode back to the name's bytes.
    const QString path = QFile::decodeName(name);
    QVERIFY(QFile::encodeName(path) != name);
    QCOMPARE(file_ops::native_path(path), name);
    PDFLayoutTest &w = *window;
    fake->calls.clear();
    fake->open_answers << path;
    w.open_pdf();
    QVERIFY2(fake->calls_of(QStringLiteral("warning")).isEmpty(),
             qPrintable(fake->calls_of(QStringLiteral("warning")).value(0).text));
    QCoreApplication::processEvents();
    QCOMPARE(w.current_filename, path);
    QCOMPARE(w.page_info->text(), QStringLiteral("1/3"));

    // Saved over, the file of that name is replaced: no second file appears
    // under the name's UTF-8 spelling.
    w.text_input->setText(QStringLiteral("Bytewise"));
    w.add_text();
    fake->save_answers << path;
    w.save_pdf();
    QVERIFY2(fake->calls_of(QStringLiteral("warning")).isEmpty(),
             qPrintable(fake->calls_of(QStringLiteral("warning")).value(0).text));
    QVERIFY(!QFile::exists(path));
    const std::unique_ptr<engine::Document> saved = engine::Document::open(path);
    QCOMPARE(saved->page_count(), 3);
    QCOMPARE(saved->load_page(0)->search(QStringLiteral("Bytewise")).size(), 1);
}

// Control characters typed or pasted into the stamp field never reach a
// saved page: the stamp holds the rest, and the save succeeds.
void TestHostile::stamp_with_control_characters_saves_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("stamped");
    const auto u = [](std::initializer_list<char16_t> units) {
        return QString(reinterpret_cast<const QChar *>(std::data(units)), qsizetype(units.size()));
    };
    QTest::newRow("U+0000") << u({'N', 'u', 0x0, 'l', 'l'}) << QStringLiteral("Null");
    QTest::newRow("U+0001") << u({0x1, 'O', 'n', 'e'}) << QStringLiteral("One");
    QTest::newRow("pasted newline") << QStringLiteral("Two\nlines") << QStringLiteral("Two lines");
    QTest::newRow("U+FFFE") << u({'N', 'o', 'n', 0xFFFE, 'c'}) << QStringLiteral("Nonc");
    QTest::newRow("lone surrogate") << u({'H', 'a', 'l', 'f', 0xD800}) << QStringLiteral("Half");
    QTest::newRow("C1 control") << u({'C', 0x90, '1'}) << QStringLiteral("C1");
}

void TestHostile::stamp_with_control_characters_saves()
{
    QFETCH(QString, typed);
    QFETCH(QString, stamped);
    PDFLayoutTest &w = *window;
    fake->calls.clear();
    fake->open_answers << good;
    w.open_pdf();
    QCoreApplication::processEvents();
    w.text_input->setText(typed);
    w.add_text();
    QCOMPARE(w.text_items.size(), 1);
    QCOMPARE(w.text_items[0].text, stamped);
    const QString saved = dir.filePath(QStringLiteral("controls-%1.pdf").arg(QTest::currentDataTag()));
    fake->save_answers << saved;
    w.save_pdf();
    QVERIFY2(fake->calls_of(QStringLiteral("warning")).isEmpty(),
             qPrintable(fake->calls_of(QStringLiteral("warning")).value(0).text));
    QCOMPARE(w.current_filename, saved);
    QVERIFY(poppler::page_text(saved, 1).contains(stamped));
}

QTEST_MAIN(TestHostile)
#include "tst_hostile.moc"
