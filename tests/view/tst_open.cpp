// Opening and closing documents through the "Open PDF" dialog.

#include "view_test_helpers.h"

#include "engine/engine.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>

using namespace view_test;

namespace {

// Expected word for word for the password and no-pages rows; the other rows expect the message of
// the engine's own error.
const QString refusal = QStringLiteral("This test needs a non-password-protected PDF with pages.");

// How a file that cannot be shown is made.
enum class Bad { missing, not_pdf, garbage, truncated, empty_file, directory, unreadable, password, no_pages_qpdf,
                 no_pages_written };

// The state a refused or cancelled open must leave alone.
struct Snapshot
{
    // Compared by address only and never dereferenced; the window keeps ownership.
    engine::Document *document = nullptr;
    QString current_filename;
    int page_number = 0;
    ViewMode view_mode = ViewMode::width;
    double zoom = 0;
    double render_scale = 0;
    int selector = 0;
    QStringList texts;
    int selected_text = 0;
    int signatures = 0;
    int selected_signature = 0;
    QList<SearchMatch> matches;
    int search_index = 0;
    QString find_status;
    QString find_input;
    QString zoom_info;
    QString page_info;
    qint64 pixmap = 0;
    QString page_text;
    bool save_enabled = false;

    // Copies values and lists out of the window, so later changes to the window do not reach a
    // snapshot already taken.
    static Snapshot of(const PDFLayoutTest &w)
    {
        Snapshot s;
        s.document = w.document.get();
        s.current_filename = w.current_filename;
        s.page_number = w.page_number;
        s.view_mode = w.view_mode;
        s.zoom = w.zoom;
        s.render_scale = w.render_scale;
        s.selector = w.view_selector->currentIndex();
        for (const TextItem &item : w.text_items)
            s.texts << item.text;
        s.selected_text = w.selected_text;
        s.signatures = int(w.signatures.size());
        s.selected_signature = w.selected_signature;
        s.matches = w.search_matches;
        s.search_index = w.search_index;
        s.find_status = w.find_status->text();
        s.find_input = w.find_input->text();
        s.zoom_info = w.zoom_info->text();
        s.page_info = w.page_info->text();
        s.pixmap = pixmap_key(w);
        s.page_text = w.page_view->text();
        s.save_enabled = w.save_button->isEnabled();
        return s;
    }

    // Takes a second snapshot and compares it field by field. A failing QCOMPARE returns from this
    // function only: the failure is recorded, but the calling test runs on.
    void expect_unchanged(const PDFLayoutTest &w) const
    {
        const Snapshot now = of(w);
        QCOMPARE(now.document, document);
        QCOMPARE(now.current_filename, current_filename);
        QCOMPARE(now.page_number, page_number);
        QCOMPARE(now.view_mode, view_mode);
        QCOMPARE(now.zoom, zoom);
        QCOMPARE(now.render_scale, render_scale);
        QCOMPARE(now.selector, selector);
        QCOMPARE(now.texts, texts);
        QCOMPARE(now.selected_text, selected_text);
        QCOMPARE(now.signatures, signatures);
        QCOMPARE(now.selected_signature, selected_signature);
        // The sizes must be compared first: a mismatch returns here, which keeps the loop below
        // from indexing past the end of the shorter list.
        QCOMPARE(now.matches.size(), matches.size());
        for (qsizetype i = 0; i < matches.size(); ++i) {
            QCOMPARE(now.matches[i].page_index, matches[i].page_index);
            QCOMPARE(now.matches[i].rect, matches[i].rect);
        }
        QCOMPARE(now.search_index, search_index);
        QCOMPARE(now.find_status, find_status);
        QCOMPARE(now.find_input, find_input);
        QCOMPARE(now.zoom_info, zoom_info);
        QCOMPARE(now.page_info, page_info);
        QCOMPARE(now.pixmap, pixmap);
        QCOMPARE(now.page_text, page_text);
        QCOMPARE(now.save_enabled, save_enabled);
    }
};

QImage ink(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(Qt::black);
    return image;
}

// Puts the window into a well-used state on `file` (3 pages): page 2, manual
// 125 %, a stamp and a signature selected, a search hit current.
void use_document(Harness &h, const QString &file)
{
    // A failure here leaves only this helper, so callers check QTest::currentTestFailed() before
    // they go on with a window that has no document.
    QVERIFY(h.open(file));
    h.window.find_input->setText(QStringLiteral("Page"));
    h.window.change_page(1);
    h.window.adjust_zoom(0.25);
    // Page indices count from zero, so index 1 is the page 2 that change_page(1) reached. The
    // items go straight into the window's lists without a button click, so render_page has to be
    // called below to bring them to the screen.
    h.window.text_items << TextItem{1, QStringLiteral("Approved"), 16, 50, 80};
    h.window.selected_text = 0;
    h.window.signatures << SignatureItem{1, ink(20, 10), 100, 100, 40, 20};
    h.window.selected_signature = 0;
    h.window.search_matches << SearchMatch{1, QRectF(36, 36, 50, 14)};
    h.window.search_index = 0;
    h.window.find_status->setText(QStringLiteral("1/1"));
    // Draws the state and lets pending events run, so that a snapshot taken afterwards is not
    // changed by a render still waiting in the queue.
    h.window.render_page();
    settle();
}

} // namespace

// Each test builds its own Harness, with its own window, recorded prompts and directory. A path
// queued in open_answers plays the user's choice in the dialog, and prompts->calls then tells what
// was asked and in which order. The slots ending in _data supply the rows for the test of the same
// name.
class OpenTest : public QObject
{
    Q_OBJECT

private slots:
    void asks_for_a_pdf_and_posts_the_first_render();
    void refused_open_keeps_the_previous_document_data();
    void refused_open_keeps_the_previous_document();
    void refused_open_leaves_the_empty_window_data();
    void refused_open_leaves_the_empty_window();
    void cancel_changes_nothing();
    void open_in_manual_mode_resets_to_fit_width();
    void opening_the_open_file_again_drops_its_items();
    void repaired_truncated_file_opens();
    void close_closes_the_document();
    void close_before_the_posted_render();

private:
    // Makes the bad file of a row in `h`'s directory; empty when the row
    // cannot run here (the reason is then given to QSKIP by the caller).
    static QString make_bad(Harness &h, Bad kind, QString *skip);
};

// Picks the file by kind and returns its path, whether or not anything exists there. Only an empty
// path means that the row cannot run, so a kind that can be tested must return a non-empty one,
// even for the missing file.
QString OpenTest::make_bad(Harness &h, Bad kind, QString *skip)
{
    const QByteArray good = fixtures::make_numbered_pdf(2);
    switch (kind) {
    case Bad::missing:
        return h.path(QStringLiteral("missing.pdf"));
    case Bad::not_pdf:
        return h.write(QStringLiteral("notes.pdf"), "These are notes, not a PDF file.\n");
    case Bad::garbage:
        // A valid header followed by 4000 filler bytes: the file starts like a PDF but holds no
        // object from which a document could be rebuilt.
        return h.write(QStringLiteral("garbage.pdf"), "%PDF-1.4\n" + QByteArray(4000, '\x7f'));
    case Bad::truncated:
        // Keeps only the first 20 bytes. This is the counterpart of repaired_truncated_file_opens,
        // where the cut comes late enough for the pages to be recovered.
        return h.write(QStringLiteral("truncated.pdf"), good.left(20));
    case Bad::empty_file:
        return h.write(QStringLiteral("empty.pdf"), QByteArray());
    case Bad::directory:
        if (!QDir(h.dir.path()).mkdir(QStringLiteral("folder.pdf")))
            return {};
        return h.path(QStringLiteral("folder.pdf"));
    case Bad::unreadable: {
        const QString file = h.write(QStringLiteral("locked.pdf"), good);
        QFile::setPermissions(file, QFileDevice::Permissions());
        // Clearing the permissions does not stop a privileged user such as root, so the file is
        // opened once as a trial. If that works, the row would test an ordinary readable PDF and
        // is skipped.
        if (QFile(file).open(QIODevice::ReadOnly)) {
            *skip = QStringLiteral("running as a user who can read any file");
            return {};
        }
        return file;
    }
    case Bad::password: {
        const QString plain = h.write(QStringLiteral("plain.pdf"), good);
        const QString locked = h.path(QStringLiteral("password.pdf"));
        // qpdf takes the user password first and the owner password second. The user password must
        // not be empty here: with an owner password alone the file would open without asking for
        // one.
        if (!run_qpdf({QStringLiteral("--encrypt"), QStringLiteral("secret"), QStringLiteral("owner"),
                       QStringLiteral("256"), QStringLiteral("--"), plain, locked})) {
            *skip = QStringLiteral("qpdf is missing");
            return {};
        }
        return locked;
    }
    case Bad::no_pages_qpdf: {
        const QString file = h.path(QStringLiteral("no-pages.pdf"));
        if (!run_qpdf({QStringLiteral("--empty"), file})) {
            *skip = QStringLiteral("qpdf is missing");
            return {};
        }
        return file;
    }
    case Bad::no_pages_written:
        // Needs no external program, so a document without pages is still tested on machines where
        // the qpdf row is skipped.
        return h.write(QStringLiteral("zero-pages.pdf"), fixtures::make_pdf({}));
    }
    return {};
}

void OpenTest::asks_for_a_pdf_and_posts_the_first_render()
{
    Harness h;
    const QString file = h.write(QStringLiteral("two.pdf"), fixtures::make_numbered_pdf(2));
    h.prompts->open_answers << file;
    // Watches from before the open, so that the count of zero at the end covers both open_pdf and
    // the posted render.
    QSignalSpy selector_changes(h.window.view_selector, &QComboBox::currentIndexChanged);

    h.window.open_pdf();

    QCOMPARE(h.prompts->calls.size(), 1);
    const FakePrompts::Call call = h.prompts->calls.first();
    QCOMPARE(call.kind, QStringLiteral("open"));
    QCOMPARE(call.parent, &h.window);
    QCOMPARE(call.caption, QStringLiteral("Open PDF"));
    QCOMPARE(call.text, QString());
    QCOMPARE(call.filter, QStringLiteral("PDF files (*.pdf)"));

    // The state is the new document's; the screen waits for the posted render.
    QVERIFY(h.window.document);
    QCOMPARE(h.window.current_filename, file);
    QVERIFY(!h.window.page_view->has_page());
    QCOMPARE(h.window.page_view->text(), QStringLiteral("Open a PDF file"));
    QCOMPARE(h.window.page_info->text(), QStringLiteral("No PDF"));
    QVERIFY(!h.window.save_button->isEnabled());
    QCOMPARE(h.window.render_scale, 1.0);

    // QTRY_VERIFY runs the event loop while it waits, which gives the posted render its chance;
    // the checks above it run before any event is processed.
    QTRY_VERIFY(h.window.page_view->has_page());
    QCOMPARE(h.window.page_info->text(), QStringLiteral("1/2"));
    QVERIFY(h.window.save_button->isEnabled());
    QVERIFY(!h.window.prev_button->isEnabled());
    QVERIFY(h.window.next_button->isEnabled());
    QCOMPARE(h.window.page_view->size(), h.window.page_view->page_image().size());
    QCOMPARE(h.window.view_mode, ViewMode::width);
    // Fitted to the width: a Letter page is too tall, so the bar's width is
    // taken off as well.
    const int sb = h.window.scroll->verticalScrollBar()->sizeHint().width();
    // With 640 available and a bar 14 wide, for example, the scale is 626 / 612, about 1.023, and
    // the label reads 102%. At that scale a Letter page is about 810 high.
    QCOMPARE(h.window.render_scale, double(available_width(h.window) - sb) / 612.0);
    QCOMPARE(h.window.zoom_info->text(),
             QString::number(qRound(h.window.render_scale * 100)) + QLatin1Char('%'));
    QCOMPARE(selector_changes.count(), 0);
    QCOMPARE(h.prompts->calls_of(QStringLiteral("warning")).size(), 0);
}

void OpenTest::refused_open_keeps_the_previous_document_data()
{
    QTest::addColumn<Bad>("kind");
    // Chooses the expected warning: true for the fixed refusal text, false for the message that
    // engine::Document::open throws for the same file.
    QTest::addColumn<bool>("refusal_text");
    QTest::newRow("missing file") << Bad::missing << false;
    QTest::newRow("not a PDF") << Bad::not_pdf << false;
    QTest::newRow("damaged beyond reading") << Bad::garbage << false;
    QTest::newRow("truncated after its header") << Bad::truncated << false;
    QTest::newRow("empty file") << Bad::empty_file << false;
    QTest::newRow("directory") << Bad::directory << false;
    QTest::newRow("unreadable") << Bad::unreadable << false;
    QTest::newRow("password protected") << Bad::password << true;
    QTest::newRow("no pages (qpdf --empty)") << Bad::no_pages_qpdf << true;
    QTest::newRow("no pages (empty page tree)") << Bad::no_pages_written << true;
}

void OpenTest::refused_open_keeps_the_previous_document()
{
    QFETCH(Bad, kind);
    QFETCH(bool, refusal_text);
    Harness h;
    const QString first = h.write(QStringLiteral("first.pdf"), fixtures::make_numbered_pdf(3));
    use_document(h, first);
    if (QTest::currentTestFailed())
        return;
    QString skip;
    const QString bad = make_bad(h, kind, &skip);
    if (bad.isEmpty())
        QSKIP(qPrintable(skip));

    // MuPDF's own message is what the warning must show.
    QString mupdf_message;
    // Opens the file directly to learn the message instead of writing MuPDF's wording into the
    // test. If nothing is thrown the message stays empty, which fails the rows that compare
    // against it and does not matter to the refusal rows.
    try {
        engine::Document::open(bad);
    } catch (const engine::Error &error) {
        mupdf_message = error.message();
    }

    const Snapshot before = Snapshot::of(h.window);
    // Drops the prompts recorded while the window was being prepared, so the single warning
    // counted below belongs to this open.
    h.prompts->calls.clear();
    h.prompts->open_answers << bad;
    h.window.open_pdf();

    const QList<FakePrompts::Call> warnings = h.prompts->calls_of(QStringLiteral("warning"));
    QCOMPARE(warnings.size(), 1);
    QCOMPARE(warnings.first().parent, &h.window);
    QCOMPARE(warnings.first().caption, QStringLiteral("Cannot open PDF"));
    if (refusal_text) {
        QCOMPARE(warnings.first().text, refusal);
    } else {
        QVERIFY(!mupdf_message.isEmpty());
        QCOMPARE(warnings.first().text, mupdf_message);
    }
    // Checked twice: at once for changes made inside open_pdf, and again after the event loop has
    // run, for a render that a refused open might have posted.
    before.expect_unchanged(h.window);
    settle();
    before.expect_unchanged(h.window);

    // The previous document is still open and usable.
    QTest::mouseClick(h.window.next_button, Qt::LeftButton);
    // use_document left the window on page 2 of 3, so one click has to reach the last page of the
    // old document.
    QCOMPARE(h.window.page_info->text(), QStringLiteral("3/3"));
}

void OpenTest::refused_open_leaves_the_empty_window_data()
{
    // Shares the rows so both tests meet the same bad files. The refusal_text column comes along
    // but is not fetched by this test.
    refused_open_keeps_the_previous_document_data();
}

void OpenTest::refused_open_leaves_the_empty_window()
{
    QFETCH(Bad, kind);
    Harness h;
    QString skip;
    const QString bad = make_bad(h, kind, &skip);
    if (bad.isEmpty())
        QSKIP(qPrintable(skip));
    // Taken from a window that never had a document, so the snapshot holds a null document and the
    // start-up texts.
    const Snapshot before = Snapshot::of(h.window);
    h.prompts->open_answers << bad;
    h.window.open_pdf();
    settle();
    QCOMPARE(h.prompts->calls_of(QStringLiteral("warning")).size(), 1);
    before.expect_unchanged(h.window);
    QVERIFY(!h.window.document);
    QCOMPARE(h.window.page_info->text(), QStringLiteral("No PDF"));
    QCOMPARE(h.window.page_view->text(), QStringLiteral("Open a PDF file"));
    QVERIFY(!h.window.find_button->isEnabled());
}

void OpenTest::cancel_changes_nothing()
{
    Harness h;
    use_document(h, h.write(QStringLiteral("first.pdf"), fixtures::make_numbered_pdf(3)));
    if (QTest::currentTestFailed())
        return;
    const Snapshot before = Snapshot::of(h.window);
    h.prompts->calls.clear();
    // Only the unsaved question gets an answer; no path is queued for the dialog, which stands for
    // cancelling it. Agreeing to discard must not drop the stamps by itself: they may go only once
    // another document has really been opened, and the snapshot check below still expects them.
    h.prompts->unsaved_answers << Prompts::UnsavedAnswer::discard;
    h.window.open_pdf();
    settle();
    // The stamps are unsaved: the question comes first, then the dialog.
    QCOMPARE(h.prompts->calls.size(), 2);
    QCOMPARE(h.prompts->calls.at(0).kind, QStringLiteral("unsaved"));
    QCOMPARE(h.prompts->calls.at(1).kind, QStringLiteral("open"));
    before.expect_unchanged(h.window);
}

void OpenTest::open_in_manual_mode_resets_to_fit_width()
{
    Harness h;
    QVERIFY(h.open(h.write(QStringLiteral("ten.pdf"), fixtures::make_numbered_pdf(10))));
    for (int i = 0; i < 6; ++i)
        QTest::mouseClick(h.window.next_button, Qt::LeftButton);
    // Index 2 is the manual mode. Six steps of 0.25 from 1.0 then give the zoom of 2.5 checked
    // below, and the six clicks on the next button have led from page 1 to page 7.
    h.window.view_selector->setCurrentIndex(2);
    for (int i = 0; i < 6; ++i)
        QTest::mouseClick(h.window.plus_button, Qt::LeftButton);
    settle();
    QCOMPARE(h.window.zoom, 2.5);
    QCOMPARE(h.window.zoom_info->text(), QStringLiteral("250%"));
    QCOMPARE(h.window.page_info->text(), QStringLiteral("7/10"));
    h.window.text_items << TextItem{6, QStringLiteral("Seen"), 16, 50, 80};
    h.window.selected_text = 0;
    h.window.search_matches << SearchMatch{6, QRectF(36, 36, 50, 14)};
    h.window.search_index = 0;
    h.window.find_status->setText(QStringLiteral("1/1"));
    h.window.text_input->setText(QStringLiteral("kept"));
    const qint64 shown = pixmap_key(h.window);

    // Created after the test's own switch to manual mode, so only changes caused by the open are
    // counted.
    QSignalSpy selector_changes(h.window.view_selector, &QComboBox::currentIndexChanged);
    const QString second = h.write(QStringLiteral("three.pdf"), fixtures::make_numbered_pdf(3));
    h.prompts->open_answers << second;
    h.window.open_pdf();

    QCOMPARE(h.window.view_mode, ViewMode::width);
    // zoom is the requested value and is reset during the open, while render_scale belongs to the
    // picture on the screen and stays at 2.5 until the next render.
    QCOMPARE(h.window.zoom, 1.0);
    QCOMPARE(h.window.view_selector->currentIndex(), 0);
    // The selector went from index 2 to 0 without emitting its signal, so a handler connected to
    // it does not run in the middle of the open.
    QCOMPARE(selector_changes.count(), 0);
    QCOMPARE(h.window.page_number, 0);
    QVERIFY(h.window.text_items.isEmpty());
    QCOMPARE(h.window.selected_text, -1);
    QVERIFY(h.window.search_matches.isEmpty());
    QCOMPARE(h.window.search_index, -1);
    QCOMPARE(h.window.find_status->text(), QString());
    QCOMPARE(h.window.text_input->text(), QStringLiteral("kept"));
    // Until the posted render the screen shows the previous document.
    QCOMPARE(h.window.render_scale, 2.5);
    QCOMPARE(h.window.zoom_info->text(), QStringLiteral("250%"));
    QCOMPARE(h.window.page_info->text(), QStringLiteral("7/10"));
    QCOMPARE(pixmap_key(h.window), shown);

    QTRY_COMPARE(h.window.page_info->text(), QStringLiteral("1/3"));
    // The page is 612 points wide, so this holds as long as the fitted width stays below 1224. It
    // shows that the old 2.5 was replaced by a fitted scale.
    QVERIFY(h.window.render_scale < 2.0);
    QCOMPARE(h.window.view_selector->currentText(), QStringLiteral("Fit Width"));
    QVERIFY(h.window.minus_button->isEnabled());
    QVERIFY(h.window.plus_button->isEnabled());
}

void OpenTest::opening_the_open_file_again_drops_its_items()
{
    Harness h;
    const QString file = h.write(QStringLiteral("first.pdf"), fixtures::make_numbered_pdf(3));
    use_document(h, file);
    if (QTest::currentTestFailed())
        return;
    // Kept for its address only, since the open below replaces the document and the pointer may
    // then dangle. The addresses are sure to differ only if the new document is created before the
    // old one is released.
    engine::Document *previous = h.window.document.get();
    QVERIFY(h.open(file));
    QVERIFY(h.window.document.get() != previous);
    QCOMPARE(h.prompts->calls_of(QStringLiteral("warning")).size(), 0);
    QVERIFY(h.window.text_items.isEmpty());
    QVERIFY(h.window.signatures.isEmpty());
    QCOMPARE(h.window.selected_signature, -1);
    QCOMPARE(h.window.view_mode, ViewMode::width);
    QCOMPARE(h.window.page_info->text(), QStringLiteral("1/3"));
    // The search text belongs to the window and survives the open, unlike the stamps and
    // signatures, which belong to the document.
    QCOMPARE(h.window.find_input->text(), QStringLiteral("Page"));
}

void OpenTest::repaired_truncated_file_opens()
{
    // MuPDF rebuilds a file cut off before its cross-reference table; what it
    // can read is shown and the program goes on.
    Harness h;
    const QByteArray whole = fixtures::make_numbered_pdf(3);
    // The first "xref" is where the table begins, so the cut removes the table and all that
    // follows it, but leaves the objects written before it.
    const QString file = h.write(QStringLiteral("cut.pdf"), whole.left(whole.indexOf("xref")));
    QVERIFY(h.open(file));
    QCOMPARE(h.window.page_info->text(), QStringLiteral("1/3"));
    // Moving on to page 2 shows that the rebuilt document can be used beyond the page drawn first.
    QTest::mouseClick(h.window.next_button, Qt::LeftButton);
    QCOMPARE(h.window.page_info->text(), QStringLiteral("2/3"));
}

void OpenTest::close_closes_the_document()
{
    Harness h;
    QVERIFY(h.open(h.write(QStringLiteral("one.pdf"), fixtures::make_numbered_pdf(1))));
    // A stamp that was never saved is what makes close() ask; the discard answer queued next lets
    // the window go.
    h.window.text_items << TextItem{0, QStringLiteral("Unsaved"), 16, 50, 80};
    h.prompts->unsaved_answers << Prompts::UnsavedAnswer::discard;
    QVERIFY(h.window.close());
    QCOMPARE(h.prompts->calls_of(QStringLiteral("unsaved")).size(), 1);
    // The window object still exists inside the harness, so this shows that closing itself
    // releases the document, not the window's destructor.
    QVERIFY(!h.window.document);
    QVERIFY(!h.window.isVisible());
    QCOMPARE(h.prompts->calls_of(QStringLiteral("warning")).size(), 0);
    QCOMPARE(h.prompts->calls_of(QStringLiteral("information")).size(), 0);
}

void OpenTest::close_before_the_posted_render()
{
    Harness h;
    h.prompts->open_answers << h.write(QStringLiteral("one.pdf"), fixtures::make_numbered_pdf(1));
    // No event is processed between this call and close(), so the render is still queued when the
    // document goes away. settle() then delivers it to a window without a document, which it must
    // survive.
    h.window.open_pdf();
    QVERIFY(h.window.document);
    QVERIFY(h.window.close());
    QVERIFY(!h.window.document);
    settle();
    // The posted render found no document and drew nothing.
    QVERIFY(!h.window.page_view->has_page());
    QCOMPARE(h.window.page_info->text(), QStringLiteral("No PDF"));
}

// Supplies main() with a QApplication, which the widgets need. The moc output is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(OpenTest)
#include "tst_open.moc"
