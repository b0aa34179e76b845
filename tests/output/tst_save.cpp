// "Save PDF": the dialog, the file written (checked with poppler and qpdf),
// the window's state afterwards, and what a failure at each step leaves on
// disk and in the window.

#include "app/pdf_reader.h"
#include "engine/engine.h"
#include "output/background_work.h"
#include "output/file_ops.h"
#include "output_session.h"
#include "poppler.h"
#include "support/fake_prompts.h"
#include "support/fixtures.h"

#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

Q_DECLARE_METATYPE(file_ops::Step)

namespace {

QStringList entries(const QString &directory)
{
    QStringList names = QDir(directory).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    names.sort();
    return names;
}

QByteArray read(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

int mode_of(const QString &path)
{
    struct stat st{};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

// Everything a failed save must leave as it was.
struct Snapshot
{
    const engine::Document *document = nullptr;
    QString current_filename;
    QStringList texts;
    QList<QRectF> signature_rects;
    int selected_text = -1;
    int selected_signature = -1;
    int page_number = 0;
    double zoom = 1;
    ViewMode view_mode = ViewMode::width;
    QList<QRectF> matches;
    int search_index = -1;
    QString status;

    explicit Snapshot(const PDFLayoutTest &w)
        : document(w.document.get()), current_filename(w.current_filename), selected_text(w.selected_text),
          selected_signature(w.selected_signature), page_number(w.page_number), zoom(w.zoom),
          view_mode(w.view_mode), search_index(w.search_index), status(w.find_status->text())
    {
        for (const TextItem &t : w.text_items)
            texts << QStringLiteral("%1|%2|%3|%4|%5").arg(t.page).arg(t.text).arg(t.size).arg(t.x).arg(t.y);
        for (const SignatureItem &s : w.signatures)
            signature_rects << QRectF(s.x, s.y, s.width, s.height);
        for (const SearchMatch &m : w.search_matches)
            matches << m.rect.translated(m.page_index * 10000, 0);
    }

    bool operator==(const Snapshot &o) const
    {
        return document == o.document && current_filename == o.current_filename && texts == o.texts
               && signature_rects == o.signature_rects && selected_text == o.selected_text
               && selected_signature == o.selected_signature && page_number == o.page_number && zoom == o.zoom
               && view_mode == o.view_mode && matches == o.matches && search_index == o.search_index
               && status == o.status;
    }
};

// A window with a three-page document open on its second page at 150 %, two
// stamps, a signature, both selected, and a search whose second hit is current.
void prepare_work(Session &s)
{
    s.window.page_number = 1;
    s.window.view_mode = ViewMode::manual;
    s.window.zoom = 1.5;
    s.stamp(0, QStringLiteral("Approved"), 100, 300);
    s.stamp(1, QStringLiteral("Stamped"), 120, 400, 24);
    s.sign(1, QRectF(300, 500, 120, 60));
    s.window.selected_text = 1;
    s.window.selected_signature = 0;
    s.window.search_matches = {SearchMatch{0, QRectF(36, 30, 50, 20)}, SearchMatch{1, QRectF(36, 30, 50, 20)}};
    s.window.search_index = 1;
    s.window.find_status->setText(QStringLiteral("2/2"));
    s.window.render_page();
}

struct HookReset
{
    ~HookReset() { file_ops::set_fault_hook({}); }
};

} // namespace

class SaveTest : public QObject
{
    Q_OBJECT

private slots:
    void without_document_nothing_happens()
    {
        Session s;
        s.window.save_pdf();
        QVERIFY(s.fake->calls.isEmpty());
    }

    void dialog_and_cancel()
    {
        Session s;
        QVERIFY(s.open(fixtures::make_numbered_pdf(2), QStringLiteral("scan.2024.PDF")));
        prepare_work(s);
        const Snapshot before(s.window);
        const QStringList files = entries(s.dir.path());
        s.save_as(QString());

        const QList<FakePrompts::Call> saves = s.fake->calls_of(QStringLiteral("save"));
        QCOMPARE(saves.size(), 1);
        QCOMPARE(saves[0].parent, &s.window);
        QCOMPARE(saves[0].caption, QStringLiteral("Save PDF As"));
        QCOMPARE(saves[0].text, s.path(QStringLiteral("scan.2024-edited.pdf")));
        QCOMPARE(saves[0].filter, QStringLiteral("PDF files (*.pdf)"));
        QVERIFY(Snapshot(s.window) == before);
        QCOMPARE(entries(s.dir.path()), files);
        QVERIFY(s.warnings().isEmpty());
    }

    void pdf_suffix_completed_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("written");
        QTest::newRow("no suffix") << "out" << "out.pdf";
        QTest::newRow("upper case kept") << "OUT.PDF" << "OUT.PDF";
        QTest::newRow("other suffix") << "notes.txt" << "notes.txt.pdf";
    }
    void pdf_suffix_completed()
    {
        QFETCH(QString, typed);
        QFETCH(QString, written);
        Session s;
        QVERIFY(s.open(fixtures::make_numbered_pdf(1)));
        s.save_as(s.path(typed));
        QVERIFY(s.warnings().isEmpty());
        QStringList expected{QStringLiteral("report.pdf"), written};
        expected.sort();
        QCOMPARE(entries(s.dir.path()), expected);
        QCOMPARE(s.window.current_filename, s.path(written));
        QCOMPARE(poppler::qpdf_check(s.path(written)), 0);
    }

    void success_adopts_the_saved_file()
    {
        Session s;
        QVERIFY(s.open(fixtures::make_numbered_pdf(3)));
        prepare_work(s);
        const engine::Document *old = s.window.document.get();
        const quint64 old_serial = old->serial();
        const Snapshot before(s.window);
        s.save_as(s.path(QStringLiteral("stamped.pdf")));

        QVERIFY2(s.warnings().isEmpty(), qPrintable(s.warnings().value(0).text));
        const QString saved = s.path(QStringLiteral("stamped.pdf"));
        QVERIFY(s.window.document);
        QVERIFY(s.window.document->serial() != old_serial);
        QCOMPARE(s.window.current_filename, saved);
        QVERIFY(s.window.text_items.isEmpty());
        QVERIFY(s.window.signatures.isEmpty());
        QCOMPARE(s.window.selected_text, -1);
        QCOMPARE(s.window.selected_signature, -1);
        // Same page, zoom and mode; the search state as it was.
        QCOMPARE(s.window.page_number, 1);
        QCOMPARE(s.window.zoom, 1.5);
        QCOMPARE(s.window.view_mode, ViewMode::manual);
        QCOMPARE(Snapshot(s.window).matches, before.matches);
        QCOMPARE(s.window.search_index, 1);
        QCOMPARE(s.window.find_status->text(), QStringLiteral("2/2"));

        // The file: sound, its stamps on their pages as text, the signature
        // as an image with a soft mask.
        QCOMPARE(poppler::qpdf_check(saved), 0);
        QCOMPARE(poppler::page_count(saved), 3);
        QVERIFY(poppler::page_text(saved, 1).contains(QStringLiteral("Approved")));
        QVERIFY(poppler::page_text(saved, 2).contains(QStringLiteral("Stamped")));
        QVERIFY(!poppler::page_text(saved, 3).contains(QStringLiteral("Stamped")));
        const QStringList images = poppler::image_list(saved);
        QCOMPARE(images.size(), 2);
        QVERIFY(images[0].startsWith(QStringLiteral("   2")));
        QVERIFY(images[1].contains(QStringLiteral("smask")));

        // The page view shows the saved page, stamp included, though the
        // overlay lists are empty: it is page content now.
        const QImage view = s.window.page_view->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const double k = s.window.render_scale;
        QCOMPARE(k, 1.5);
        QVERIFY(poppler::count_pixels(view, QRect(int(120 * k), int(384 * k), int(80 * k), int(14 * k)),
                                      [](QRgb p) { return qGray(p) < 100; })
                > 50);

        // The next save starts from the saved file's name; a new search finds
        // the stamped text on its page.
        s.save_as(QString());
        QCOMPARE(s.fake->calls_of(QStringLiteral("save")).last().text, s.path(QStringLiteral("stamped-edited.pdf")));
        s.window.find_input->setText(QStringLiteral("Stamped"));
        s.window.find_text();
        QVERIFY(!s.window.search_matches.isEmpty());
        QCOMPARE(s.window.search_matches[0].page_index, 1);
        QVERIFY(std::abs(s.window.search_matches[0].rect.left() - 120) <= 1);
    }

    // In the saved page a signature covers the stamp it overlaps, and its
    // transparent part leaves the stamp visible.
    // The save works on a thread of its own: held in the middle of the write,
    // it lets the window's timers run and shows its step, while the user's
    // clicks and keys do not reach the window; then it ends as a save does.
    void window_runs_while_saving()
    {
        Session s;
        QVERIFY(s.open(fixtures::make_numbered_pdf(3)));
        prepare_work(s);
        QSemaphore reached;
        QSemaphore go;
        file_ops::set_fault_hook([&](file_ops::Step step, const QString &) {
            if (step == file_ops::Step::write) {
                reached.release();
                go.tryAcquire(1, 20000);
            }
            return 0;
        });
        const HookReset reset;
        int ticks = 0;
        QStringList shown;
        QStringList stamps_while_held;
        QTimer tick;
        QObject::connect(&tick, &QTimer::timeout, [&] {
            ++ticks;
            if (auto *text = s.window.findChild<QLabel *>(QStringLiteral("outputProgressText")))
                if (!text->text().isEmpty() && !shown.contains(text->text()))
                    shown << text->text();
        });
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (!reached.tryAcquire())
                return;
            // The worker waits in the write: the window goes on.
            const int at = ticks;
            QTRY_VERIFY_WITH_TIMEOUT(ticks >= at + 3, 10000);
            s.window.text_input->setText(QStringLiteral("Late"));
            QTest::keyClick(&s.window, Qt::Key_Delete);
            QTest::mouseClick(s.window.add_text_button, Qt::LeftButton);
            for (const TextItem &item : std::as_const(s.window.text_items))
                stamps_while_held << item.text;
            go.release();
        });
        tick.start(1);
        watch.start(1);
        s.save_as(s.path(QStringLiteral("stamped.pdf")));
        tick.stop();
        watch.stop();

        QVERIFY2(s.warnings().isEmpty(), qPrintable(s.warnings().value(0).text));
        QCOMPARE(stamps_while_held, (QStringList{QStringLiteral("Approved"), QStringLiteral("Stamped")}));
        QVERIFY2(shown.contains(QStringLiteral("Saving: checking the written copy")), qPrintable(shown.join('|')));
        QVERIFY(!s.window.findChild<QWidget *>(QStringLiteral("outputProgress")));
        QCOMPARE(s.window.current_filename, s.path(QStringLiteral("stamped.pdf")));
        QVERIFY(s.window.text_items.isEmpty());
        QVERIFY(poppler::page_text(s.path(QStringLiteral("stamped.pdf")), 1).contains(QStringLiteral("Approved")));
        QVERIFY(QTest::qWaitFor([&] { return s.window.page_view->has_page(); }));
    }

    void signature_over_stamp_in_the_saved_page()
    {
        Session s;
        QVERIFY(s.open(fixtures::make_numbered_pdf(1)));
        s.stamp(0, QStringLiteral("HHHHH"), 100, 200, 40);
        s.sign(0, QRectF(90, 156, 200, 60), Qt::blue);  // blue band from y 176 to 196
        s.save_as(s.path(QStringLiteral("signed.pdf")));
        QVERIFY(s.warnings().isEmpty());
        const QImage page = poppler::render(s.path(QStringLiteral("signed.pdf")), 1, 72);
        auto blue = [](QRgb p) { return qBlue(p) > 200 && qRed(p) < 60 && qGreen(p) < 60; };
        auto black = [](QRgb p) { return qGray(p) < 80 && qBlue(p) < 100; };
        const QRect band(100, 178, 180, 16);
        QCOMPARE(poppler::count_pixels(page, band, black), 0);
        QVERIFY(poppler::count_pixels(page, band, blue) > band.width() * band.height() * 9 / 10);
        QVERIFY(poppler::count_pixels(page, QRect(100, 168, 180, 6), black) > 100);
    }

    void nothing_placed_still_writes_a_compressed_copy()
    {
        Session s;
        QVERIFY(s.open(fixtures::make_numbered_pdf(2)));
        s.window.page_number = 1;
        s.window.render_page();
        s.save_as(s.path(QStringLiteral("copy.pdf")));
        QVERIFY(s.warnings().isEmpty());
        const QByteArray bytes = read(s.path(QStringLiteral("copy.pdf")));
        QVERIFY(!bytes.isEmpty());
        QVERIFY(!bytes.contains("(Page 1) Tj"));
        QVERIFY(bytes.contains("/FlateDecode"));
        QCOMPARE(poppler::page_count(s.path(QStringLiteral("copy.pdf"))), 2);
        QCOMPARE(s.window.page_number, 1);
        QCOMPARE(s.window.current_filename, s.path(QStringLiteral("copy.pdf")));
    }

    // Saving over the open file, by its own path or another one that names
    // it: the file holds the stamped copy, nothing else is left in the
    // directory, and the window shows the saved file.
    void over_the_open_file_data()
    {
        QTest::addColumn<QString>("opened");   // the path the document is opened by
        QTest::addColumn<QString>("answer");   // the path typed in the save dialog
        QTest::newRow("same path") << "report.pdf" << "report.pdf";
        QTest::newRow("a .. component") << "report.pdf" << "sub/../report.pdf";
        QTest::newRow("a link to the open file") << "report.pdf" << "alias.pdf";
        QTest::newRow("opened through the link") << "alias.pdf" << "report.pdf";
        QTest::newRow("without the suffix") << "report.pdf" << "report";
    }
    void over_the_open_file()
    {
        QFETCH(QString, opened);
        QFETCH(QString, answer);
        Session s;
        QVERIFY(QDir(s.dir.path()).mkdir(QStringLiteral("sub")));
        QVERIFY(QFile::link(QStringLiteral("report.pdf"), s.path(QStringLiteral("alias.pdf"))));
        QVERIFY(s.open(fixtures::make_numbered_pdf(2), QStringLiteral("report.pdf"), s.path(opened)));
        QVERIFY(::chmod(QFile::encodeName(s.path(QStringLiteral("report.pdf"))).constData(), 0640) == 0);
        const QStringList files = entries(s.dir.path());
        s.stamp(1, QStringLiteral("Overwritten"));
        s.window.page_number = 1;
        // Where the program completes the name, it asks before replacing the
        // file of the completed name, which exists: the open file.
        const bool completed = !answer.endsWith(QStringLiteral(".pdf"));
        s.fake->replace_answers << true;
        s.save_as(s.path(answer));

        QCOMPARE(s.fake->calls_of(QStringLiteral("replace")).size(), completed ? 1 : 0);
        QVERIFY2(s.warnings().isEmpty(), qPrintable(s.warnings().value(0).text));
        QCOMPARE(entries(s.dir.path()), files);
        QVERIFY(QFileInfo(s.path(QStringLiteral("alias.pdf"))).isSymLink());
        QCOMPARE(mode_of(s.path(QStringLiteral("report.pdf"))), 0640);
        QVERIFY(poppler::page_text(s.path(QStringLiteral("report.pdf")), 2).contains(QStringLiteral("Overwritten")));
        QCOMPARE(poppler::qpdf_check(s.path(QStringLiteral("report.pdf"))), 0);
        QCOMPARE(s.window.current_filename, s.path(answer.endsWith(QStringLiteral(".pdf")) ? answer : answer + ".pdf"));
        QVERIFY(s.window.text_items.isEmpty());
        QCOMPARE(s.window.page_number, 1);
        QCOMPARE(s.window.document->page_count(), 2);
    }

    // A destination that is a link: the file it points to is written, the
    // link stays, and no temporary file is left in either directory.
    void link_destination_updates_its_target_data()
    {
        QTest::addColumn<bool>("target_exists");
        QTest::newRow("existing target") << true;
        QTest::newRow("target not yet there") << false;
    }
    void link_destination_updates_its_target()
    {
        QFETCH(bool, target_exists);
        Session s;
        QTemporaryDir elsewhere;
        const QString target = elsewhere.filePath(QStringLiteral("target.pdf"));
        if (target_exists)
            QVERIFY(fixtures::write_file(target, "old"));
        QVERIFY(QFile::link(target, s.path(QStringLiteral("link.pdf"))));
        QVERIFY(s.open(fixtures::make_numbered_pdf(1)));
        s.stamp(0, QStringLiteral("Linked"));
        s.save_as(s.path(QStringLiteral("link.pdf")));
        QVERIFY2(s.warnings().isEmpty(), qPrintable(s.warnings().value(0).text));
        QVERIFY(QFileInfo(s.path(QStringLiteral("link.pdf"))).isSymLink());
        QVERIFY(poppler::page_text(target, 1).contains(QStringLiteral("Linked")));
        QCOMPARE(entries(elsewhere.path()), QStringList{QStringLiteral("target.pdf")});
        QCOMPARE(entries(s.dir.path()), QStringList({QStringLiteral("link.pdf"), QStringLiteral("report.pdf")}));
    }

    void permission_bits_data()
    {
        QTest::addColumn<int>("existing");  // -1: a new file
        QTest::addColumn<int>("umask");
        QTest::addColumn<int>("expected");
        QTest::newRow("replaced 0640 keeps it") << 0640 << 022 << 0640;
        QTest::newRow("replaced 0604 keeps it") << 0604 << 077 << 0604;
        QTest::newRow("replaced 0755 keeps it") << 0755 << 022 << 0755;
        QTest::newRow("new file, umask 022") << -1 << 022 << 0644;
        QTest::newRow("new file, umask 027") << -1 << 027 << 0640;
    }
    void permission_bits()
    {
        QFETCH(int, existing);
        QFETCH(int, umask);
        QFETCH(int, expected);
        Session s;
        QVERIFY(s.open(fixtures::make_numbered_pdf(1)));
        const QString out = s.path(QStringLiteral("out.pdf"));
        if (existing >= 0) {
            QVERIFY(fixtures::write_file(out, "old"));
            QVERIFY(::chmod(QFile::encodeName(out).constData(), mode_t(existing)) == 0);
        }
        const mode_t previous = ::umask(mode_t(umask));
        s.save_as(out);
        ::umask(previous);
        QVERIFY(s.warnings().isEmpty());
        QCOMPARE(mode_of(out), expected);
    }

    // Each step of the write made to fail, for a new file, another existing
    // file and the open file: the destination keeps its old content (or stays
    // absent), no temporary file remains, "Save error" shows the reason, and
    // the window is as it was, so the work can still be saved.
    void failure_leaves_file_and_window_data()
    {
        QTest::addColumn<file_ops::Step>("step");
        QTest::addColumn<QString>("destination");
        const QList<std::pair<const char *, file_ops::Step>> steps = {
            {"temporary file", file_ops::Step::create_temp},
            {"write", file_ops::Step::write},
            {"flush", file_ops::Step::flush},
            {"link", file_ops::Step::link},
            {"rename", file_ops::Step::rename},
        };
        for (const auto &[name, step] : steps) {
            QTest::addRow("%s, new file", name) << step << "new.pdf";
            QTest::addRow("%s, other file", name) << step << "other.pdf";
            QTest::addRow("%s, open file", name) << step << "report.pdf";
        }
    }
    void failure_leaves_file_and_window()
    {
        QFETCH(file_ops::Step, step);
        QFETCH(QString, destination);
        Session s;
        QVERIFY(s.open(fixtures::make_numbered_pdf(3)));
        QVERIFY(fixtures::write_file(s.path(QStringLiteral("other.pdf")), "other's old content"));
        prepare_work(s);
        const QStringList files = entries(s.dir.path());
        const QByteArray old_content = read(s.path(destination));
        const Snapshot before(s.window);

        const HookReset reset;
        file_ops::set_fault_hook([step](file_ops::Step at, const QString &) { return at == step ? EIO : 0; });
        s.save_as(s.path(destination));

        QCOMPARE(s.warnings().size(), 1);
        QCOMPARE(s.warnings()[0].caption, QStringLiteral("Save error"));
        QVERIFY2(s.warnings()[0].text.contains(QString::fromLocal8Bit(std::strerror(EIO))),
                 qPrintable(s.warnings()[0].text));
        QCOMPARE(entries(s.dir.path()), files);
        QCOMPARE(read(s.path(destination)), old_content);
        QVERIFY(Snapshot(s.window) == before);

        file_ops::set_fault_hook({});
        s.save_as(s.path(destination));
        QCOMPARE(s.warnings().size(), 1);
        QVERIFY(poppler::page_text(s.path(destination), 2).contains(QStringLiteral("Stamped")));
    }

    // What was written is read back and checked before it replaces
    // anything; spoilt on its way to the disk (here: after the write, before
    // the flush), it fails the check: "Save error" with the reason, the
    // destination as it was, no temporary file left, the window unchanged.
    void failed_check_leaves_file_and_window_data()
    {
        QTest::addColumn<QString>("spoil");
        QTest::addColumn<QString>("destination");
        for (const char *spoil : {"garbage", "cut in half"}) {
            QTest::addRow("%s, new file", spoil) << spoil << "new.pdf";
            QTest::addRow("%s, other file", spoil) << spoil << "other.pdf";
            QTest::addRow("%s, open file", spoil) << spoil << "report.pdf";
        }
    }
    void failed_check_leaves_file_and_window()
    {
        QFETCH(QString, spoil);
        QFETCH(QString, destination);
        Session s;
        QVERIFY(s.open(fixtures::make_numbered_pdf(3)));
        QVERIFY(fixtures::write_file(s.path(QStringLiteral("other.pdf")), "other's old content"));
        prepare_work(s);
        const QStringList files = entries(s.dir.path());
        const QByteArray old_content = read(s.path(destination));
        const Snapshot before(s.window);

        const HookReset reset;
        file_ops::set_fault_hook([spoil](file_ops::Step at, const QString &temp) {
            if (at == file_ops::Step::flush) {
                QFile file(temp);
                if (!file.open(QIODevice::ReadWrite))
                    return EBADF;
                const QByteArray written = file.readAll();
                file.resize(0);
                file.seek(0);
                file.write(spoil == "garbage" ? QByteArray("not a PDF at all") : written.left(written.size() / 2));
            }
            return 0;
        });
        s.save_as(s.path(destination));

        QCOMPARE(s.warnings().size(), 1);
        QCOMPARE(s.warnings()[0].caption, QStringLiteral("Save error"));
        QVERIFY2(s.warnings()[0].text.startsWith(QStringLiteral("The written file failed its check")),
                 qPrintable(s.warnings()[0].text));
        QCOMPARE(entries(s.dir.path()), files);
        QCOMPARE(read(s.path(destination)), old_content);
        QVERIFY(Snapshot(s.window) == before);
    }

    // The file is written and adopted, and only the render of the saved page
    // fails (the page is too large for the pixel budget at this zoom): that
    // is a failed render, not a failed save. No "Save error"; the saved file
    // is the open document and its stamps are page content; the handler ends
    // where the render failed, and the program goes on.
    void failed_render_after_save_is_no_save_error()
    {
        Session s;
        fixtures::Page huge;
        huge.width = huge.height = 14400;
        huge.texts = {fixtures::Text{72, 72, 48, QStringLiteral("Huge")}};
        QVERIFY(s.open(fixtures::make_pdf({huge})));
        s.window.view_mode = ViewMode::manual;
        s.window.zoom = 1.0;
        s.window.render_page();
        QCOMPARE(s.window.render_scale, 1.0);
        s.stamp(0, QStringLiteral("Stamped"), 100, 200, 48);
        s.window.zoom = 2.0;
        QVERIFY(!engine::render_fits(14400, 14400, 2.0));
        const QString saved = s.path(QStringLiteral("huge-edited.pdf"));
        s.fake->save_answers << saved;
        QTest::mouseClick(s.window.save_button, Qt::LeftButton);

        QVERIFY2(s.warnings().isEmpty(), qPrintable(s.warnings().value(0).text));
        QCOMPARE(s.window.current_filename, saved);
        QVERIFY(s.window.text_items.isEmpty());
        QVERIFY(poppler::page_text(saved, 1).contains(QStringLiteral("Stamped")));
        QCOMPARE(s.window.render_scale, 1.0);  // the failed render changed nothing
        // The program goes on: at a zoom that fits, the saved page shows.
        s.window.zoom = 1.0;
        s.window.render_page();
        QCOMPARE(s.window.page_raster.document_serial, s.window.document->serial());
    }

    // The saved file cannot be opened (here: spoilt just before the rename):
    // it stays on disk, and the window keeps the document with its work.
    void saved_file_that_does_not_open_data()
    {
        QTest::addColumn<QString>("destination");
        QTest::newRow("other file") << "new.pdf";
        QTest::newRow("open file") << "report.pdf";
    }
    void saved_file_that_does_not_open()
    {
        QFETCH(QString, destination);
        Session s;
        QVERIFY(s.open(fixtures::make_numbered_pdf(3)));
        prepare_work(s);
        const Snapshot before(s.window);
        const HookReset reset;
        file_ops::set_fault_hook([](file_ops::Step at, const QString &temp) {
            if (at == file_ops::Step::rename)
                fixtures::write_file(temp, "not a PDF at all");
            return 0;
        });
        s.save_as(s.path(destination));
        QCOMPARE(s.warnings().size(), 1);
        QCOMPARE(s.warnings()[0].caption, QStringLiteral("Save error"));
        QVERIFY(!s.warnings()[0].text.isEmpty());
        QCOMPARE(read(s.path(destination)), QByteArray("not a PDF at all"));
        QVERIFY(Snapshot(s.window) == before);
        // The document still open is the one shown before the save.
        QCOMPARE(s.window.document->page_count(), 3);
    }

    // An error while the copy is being stamped: nothing is written.
    void stamping_error_writes_nothing()
    {
        Session s;
        QVERIFY(s.open(fixtures::make_numbered_pdf(1)));
        s.stamp(0, QStringLiteral("Fine"));
        s.stamp(4, QStringLiteral("On a page that does not exist"));
        const Snapshot before(s.window);
        const QStringList files = entries(s.dir.path());
        s.save_as(s.path(QStringLiteral("out.pdf")));
        QCOMPARE(s.warnings().size(), 1);
        QCOMPARE(s.warnings()[0].caption, QStringLiteral("Save error"));
        QVERIFY(!s.warnings()[0].text.isEmpty());
        QCOMPARE(entries(s.dir.path()), files);
        QVERIFY(Snapshot(s.window) == before);
    }

    // A directory that cannot be written to (a missing one here, as root
    // writes anywhere): the error's own text, nothing changed.
    void unwritable_directory()
    {
        Session s;
        QVERIFY(s.open(fixtures::make_numbered_pdf(1)));
        const Snapshot before(s.window);
        s.save_as(s.path(QStringLiteral("missing/out.pdf")));
        QCOMPARE(s.warnings().size(), 1);
        QVERIFY(s.warnings()[0].text.contains(QString::fromLocal8Bit(std::strerror(ENOENT))));
        QVERIFY(Snapshot(s.window) == before);
    }
};

QTEST_MAIN(SaveTest)
#include "tst_save.moc"
