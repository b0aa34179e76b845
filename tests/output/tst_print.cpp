// "Print PDF" into a PDF file through the print dialog's stand-in, the
// printout read back with poppler: the flattened copy a PDF file takes, and
// the page images of the route for printers that take no PDF (their pages,
// placement and overlays); the CUPS options made from the dialog's choices.

#include "engine/allocator.h"
#include "output/background_work.h"
#include "output/cups_job.h"
#include "output/print.h"
#include "output_session.h"

#include <QFileInfo>
#include <QLabel>
#include <QPageLayout>
#include <QPageRanges>
#include <QPrinter>
#include <QPushButton>
#include <QSemaphore>
#include <QTimer>

#include <cmath>
#include <functional>
#include <optional>

namespace {

constexpr int dpi = 100;

// For the length of a test, printing takes the route of a printer that
// takes no PDF: page images painted through Qt, here into its PDF file.
struct RasterRoute
{
    RasterRoute() { set_print_route_hook([](const QPrinter &) { return PrintRoute::raster; }); }
    ~RasterRoute() { set_print_route_hook({}); }
};

// The value of option `name` in `options`, or a null array.
QByteArray option(const CupsOptions &options, const QByteArray &name)
{
    for (const auto &[key, value] : options)
        if (key == name)
            return value;
    return {};
}

// Pixels whose grey levels differ by more than a quarter of the range.
int differing_pixels(const QImage &a, const QImage &b)
{
    int count = 0;
    for (int y = 0; y < std::min(a.height(), b.height()); ++y)
        for (int x = 0; x < std::min(a.width(), b.width()); ++x)
            if (std::abs(qGray(a.pixel(x, y)) - qGray(b.pixel(x, y))) > 64)
                ++count;
    return count;
}

// What the printer looked like once the dialog's stand-in had set it up.
struct PrinterSetup
{
    QString doc_name;
    QRectF page_rect;  // printable area in device pixels, relative to the paper
};

// Prints into `output` at `dpi` on A4 with 36-point margins; `more` may
// change the printer further (page ranges, another output file).
void print_to_file(Session &s, const QString &output, PrinterSetup &setup,
                   const std::function<void(QPrinter *)> &more = {})
{
    s.fake->prepare_printer = [&setup, output, more](QPrinter *printer) {
        printer->setOutputFormat(QPrinter::PdfFormat);
        printer->setOutputFileName(output);
        printer->setResolution(dpi);
        printer->setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                           QMarginsF(36, 36, 36, 36), QPageLayout::Point));
        if (more)
            more(printer);
        setup.doc_name = printer->docName();
        setup.page_rect = printer->pageRect(QPrinter::DevicePixel);
    };
    s.window.print_pdf();
}

// A page of pw × ph points filled with one colour, so that its image can be
// found on the printed page.
fixtures::Page filled(double pw, double ph, const QByteArray &rgb = "0.2 0.5 0.8")
{
    fixtures::Page page;
    page.width = pw;
    page.height = ph;
    page.raw_content = rgb + " rg 0 0 " + QByteArray::number(pw) + ' ' + QByteArray::number(ph) + " re f";
    return page;
}

// Where the printed image of a pw × ph page lies on the paper, in pixels:
// fitted into the printable area and centred there by the floor rule.
struct Placement
{
    double scale;
    QRect rect;
};

Placement expected_placement(const QRectF &area, double pw, double ph)
{
    const double scale = std::min(area.width() / pw, area.height() / ph);
    const int iw = int(std::ceil(pw * scale - 0.01));
    const int ih = int(std::ceil(ph * scale - 0.01));
    const int x = int(std::floor((area.width() - iw) / 2.0));
    const int y = int(std::floor((area.height() - ih) / 2.0));
    return {scale, QRect(int(area.left()) + x, int(area.top()) + y, iw, ih)};
}

bool near(const QRect &a, const QRect &b, int slack)
{
    return std::abs(a.left() - b.left()) <= slack && std::abs(a.top() - b.top()) <= slack
           && std::abs(a.right() - b.right()) <= slack && std::abs(a.bottom() - b.bottom()) <= slack;
}

QString describe(const QRect &r)
{
    return QStringLiteral("(%1, %2) %3 × %4").arg(r.left()).arg(r.top()).arg(r.width()).arg(r.height());
}

// The height-to-width ratio of each image in the printout, page by page.
QList<double> image_ratios(const QString &pdf)
{
    QList<double> ratios;
    for (const QString &line : poppler::image_list(pdf)) {
        const QStringList f = line.simplified().split(QLatin1Char(' '));
        if (f.size() > 4 && f[2] == QStringLiteral("image"))
            ratios << f[4].toDouble() / f[3].toDouble();
    }
    return ratios;
}

} // namespace

class PrintTest : public QObject
{
    Q_OBJECT

private slots:
    void without_document_nothing_happens()
    {
        Session s;
        s.window.print_pdf();
        QVERIFY(s.fake->calls.isEmpty());
    }

    // Pages of different sizes and shapes, each fitted into the same
    // printable area and centred in it; the job named after the file's stem.
    void every_page_fitted_and_centred()
    {
        const RasterRoute raster;
        Session s;
        const QList<QSizeF> sizes = {{612, 792}, {792, 612}, {200, 200}, {300, 900}};
        QList<fixtures::Page> pages;
        for (const QSizeF &size : sizes)
            pages << filled(size.width(), size.height());
        QVERIFY(s.open(fixtures::make_pdf(pages), QStringLiteral("scan.2024.pdf")));
        const QString out = s.path(QStringLiteral("printed.pdf"));
        PrinterSetup setup;
        print_to_file(s, out, setup);

        QVERIFY(s.warnings().isEmpty());
        QCOMPARE(setup.doc_name, QStringLiteral("scan.2024"));
        QCOMPARE(poppler::info_field(out, QStringLiteral("Title")), QStringLiteral("scan.2024"));
        QCOMPARE(poppler::page_count(out), sizes.size());
        for (int i = 0; i < sizes.size(); ++i) {
            const QImage page = poppler::render(out, i + 1, dpi);
            const QRect found = poppler::ink_box(page);
            const Placement want = expected_placement(setup.page_rect, sizes[i].width(), sizes[i].height());
            QVERIFY2(near(found, want.rect, 2),
                     qPrintable(QStringLiteral("page %1: %2, expected %3").arg(i + 1).arg(describe(found),
                                                                                       describe(want.rect))));
            // Fitted: one side fills the printable area.
            QVERIFY(std::abs(want.rect.width() - setup.page_rect.width()) <= 1
                    || std::abs(want.rect.height() - setup.page_rect.height()) <= 1);
        }
    }

    // The printout puts signatures over the stamps they overlap and shows
    // neither the search highlight nor the selection frames.
    void overlays_without_highlight_or_frames()
    {
        const RasterRoute raster;
        Session s;
        QVERIFY(s.open(fixtures::make_pdf({filled(612, 792, "1 1 1")})));
        s.stamp(0, QStringLiteral("HHHHH"), 100, 200, 40);
        s.sign(0, QRectF(90, 156, 200, 60), Qt::blue);  // blue band from y 176 to 196
        s.stamp(0, QStringLiteral("Second"), 100, 400, 20);
        s.window.selected_text = 0;
        s.window.selected_signature = 0;
        s.window.search_matches = {SearchMatch{0, QRectF(300, 500, 120, 30)}};
        s.window.search_index = 0;
        s.window.render_page();
        const QString out = s.path(QStringLiteral("printed.pdf"));
        PrinterSetup setup;
        print_to_file(s, out, setup);
        QVERIFY(s.warnings().isEmpty());

        const QImage page = poppler::render(out, 1, dpi);
        const Placement at = expected_placement(setup.page_rect, 612, 792);
        auto to_paper = [&](const QRectF &r) {
            return QRect(int(at.rect.left() + r.left() * at.scale), int(at.rect.top() + r.top() * at.scale),
                         int(r.width() * at.scale), int(r.height() * at.scale));
        };
        auto blue = [](QRgb p) { return qBlue(p) > 180 && qRed(p) < 80 && qGreen(p) < 80; };
        auto black = [](QRgb p) { return qGray(p) < 90 && qBlue(p) < 110; };
        auto yellow = [](QRgb p) { return qRed(p) > 200 && qGreen(p) > 190 && qBlue(p) < 140; };
        // Red well above green: the frame's violet, not the grey-blue where a
        // stem of the black stamp meets the edge of the blue band.
        auto purple = [](QRgb p) {
            return qRed(p) > 80 && qRed(p) < 170 && qGreen(p) < 110 && qBlue(p) > 190 && qRed(p) > qGreen(p) + 30;
        };

        const QRect band = to_paper(QRectF(100, 178, 180, 16));
        QCOMPARE(poppler::count_pixels(page, band, black), 0);
        QVERIFY(poppler::count_pixels(page, band, blue) > band.width() * band.height() * 9 / 10);
        QVERIFY(poppler::count_pixels(page, to_paper(QRectF(100, 168, 180, 6)), black) > 50);
        QVERIFY(poppler::count_pixels(page, to_paper(QRectF(100, 384, 60, 14)), black) > 50);
        QCOMPARE(poppler::count_pixels(page, page.rect(), yellow), 0);
        QCOMPARE(poppler::count_pixels(page, page.rect(), purple), 0);
        // The same window does draw both on screen.
        const QImage view = s.window.page_view->grab().toImage().convertToFormat(QImage::Format_RGB32);
        QVERIFY(poppler::count_pixels(view, view.rect(), yellow) > 0);
        QVERIFY(poppler::count_pixels(view, view.rect(), purple) > 0);
    }

    void chosen_pages_data()
    {
        QTest::addColumn<int>("range");  // 0 all, 1 from–to, 2 several ranges, 3 current page
        QTest::addColumn<QList<int>>("printed");  // 1-based
        QTest::newRow("all pages") << 0 << QList<int>{1, 2, 3, 4, 5};
        QTest::newRow("from 2 to 3") << 1 << QList<int>{2, 3};
        QTest::newRow("2-3 and 5") << 2 << QList<int>{2, 3, 5};
        QTest::newRow("current page") << 3 << QList<int>{4};
    }
    void chosen_pages()
    {
        const RasterRoute raster;
        QFETCH(int, range);
        QFETCH(QList<int>, printed);
        Session s;
        // Page n is 300 points wide and 100 × n high: its printed image's
        // shape tells which page it is.
        QList<fixtures::Page> pages;
        for (int n = 1; n <= 5; ++n)
            pages << filled(300, 100 * n);
        QVERIFY(s.open(fixtures::make_pdf(pages)));
        s.window.page_number = 3;
        const QString out = s.path(QStringLiteral("printed.pdf"));
        PrinterSetup setup;
        print_to_file(s, out, setup, [range](QPrinter *printer) {
            if (range == 1) {
                printer->setPrintRange(QPrinter::PageRange);
                printer->setFromTo(2, 3);
            } else if (range == 2) {
                printer->setPrintRange(QPrinter::PageRange);
                QPageRanges ranges;
                ranges.addRange(2, 3);
                ranges.addPage(5);
                printer->setPageRanges(ranges);
            } else if (range == 3) {
                printer->setPrintRange(QPrinter::CurrentPage);
            }
        });
        QVERIFY(s.warnings().isEmpty());
        QCOMPARE(poppler::page_count(out), printed.size());
        const QList<double> ratios = image_ratios(out);
        QCOMPARE(ratios.size(), printed.size());
        for (int i = 0; i < printed.size(); ++i)
            QVERIFY2(std::abs(ratios[i] - printed[i] / 3.0) < 0.02, qPrintable(QString::number(ratios[i])));
    }

    void range_outside_the_document()
    {
        Session s;
        QVERIFY(s.open(fixtures::make_numbered_pdf(3)));
        const QString out = s.path(QStringLiteral("printed.pdf"));
        PrinterSetup setup;
        print_to_file(s, out, setup, [](QPrinter *printer) {
            printer->setPrintRange(QPrinter::PageRange);
            printer->setFromTo(7, 9);
        });
        QCOMPARE(s.warnings().size(), 1);
        QCOMPARE(s.warnings()[0].caption, QStringLiteral("Print error"));
        QVERIFY(!QFileInfo::exists(out));
    }

    void one_page_document()
    {
        const RasterRoute raster;
        Session s;
        QVERIFY(s.open(fixtures::make_numbered_pdf(1)));
        const QString out = s.path(QStringLiteral("printed.pdf"));
        PrinterSetup setup;
        print_to_file(s, out, setup);
        QVERIFY(s.warnings().isEmpty());
        QCOMPARE(poppler::page_count(out), 1);
    }

    void cancel_prints_nothing()
    {
        Session s;
        QVERIFY(s.open(fixtures::make_numbered_pdf(2)));
        s.fake->accept_print = false;
        const QString out = s.path(QStringLiteral("printed.pdf"));
        PrinterSetup setup;
        print_to_file(s, out, setup);
        QCOMPARE(s.fake->calls_of(QStringLiteral("print")).size(), 1);
        QCOMPARE(s.fake->calls_of(QStringLiteral("print"))[0].parent, &s.window);
        QVERIFY(s.warnings().isEmpty());
        QVERIFY(!QFileInfo::exists(out));
    }

    void printer_that_cannot_start()
    {
        const RasterRoute raster;
        Session s;
        QVERIFY(s.open(fixtures::make_numbered_pdf(2)));
        PrinterSetup setup;
        print_to_file(s, s.path(QStringLiteral("no/such/dir/printed.pdf")), setup);
        QCOMPARE(s.warnings().size(), 1);
        QCOMPARE(s.warnings()[0].caption, QStringLiteral("Print error"));
        QCOMPARE(s.warnings()[0].text, QStringLiteral("Could not start printing."));
    }

    // MuPDF fails on the second page (its image does not fit the memory left
    // to MuPDF): the first page stays in the job, no later page is printed,
    // and the warning carries MuPDF's message.
    void error_on_a_page_ends_the_job_there()
    {
        const RasterRoute raster;
        Session s;
        QVERIFY(s.open(fixtures::make_pdf({filled(1000, 10), filled(612, 792), filled(1000, 10)})));
        const QString out = s.path(QStringLiteral("printed.pdf"));
        PrinterSetup setup;
        s.fake->prepare_printer = [&](QPrinter *printer) {
            printer->setOutputFormat(QPrinter::PdfFormat);
            printer->setOutputFileName(out);
            printer->setResolution(dpi);
            // A strip's image takes a few kilobytes, a whole page's megabytes.
            engine::set_memory_cap(engine::memory_in_use() + 1024 * 1024);
        };
        s.window.print_pdf();
        engine::set_memory_cap(0);
        QCOMPARE(s.warnings().size(), 1);
        QCOMPARE(s.warnings()[0].caption, QStringLiteral("Print error"));
        QVERIFY(!s.warnings()[0].text.isEmpty());
        QVERIFY2(s.warnings()[0].text != QStringLiteral("Could not start printing."), qPrintable(s.warnings()[0].text));
        QCOMPARE(poppler::page_count(out), 1);
    }

    void printing_changes_no_state_data()
    {
        QTest::addColumn<bool>("raster");
        QTest::newRow("flattened copy") << false;
        QTest::newRow("page images") << true;
    }
    void printing_changes_no_state()
    {
        QFETCH(bool, raster);
        std::optional<RasterRoute> route;
        if (raster)
            route.emplace();
        Session s;
        QVERIFY(s.open(fixtures::make_numbered_pdf(2)));
        s.stamp(1, QStringLiteral("Kept"));
        s.window.selected_text = 0;
        const QString out = s.path(QStringLiteral("printed.pdf"));
        PrinterSetup setup;
        print_to_file(s, out, setup);
        QCOMPARE(s.window.text_items.size(), 1);
        QCOMPARE(s.window.selected_text, 0);
        QCOMPARE(s.window.page_number, 0);
        QCOMPARE(poppler::page_count(out), 2);
    }

    // A PDF output file takes the flattened copy of the chosen pages: their
    // text and the stamps as text, no page images (the one image is the
    // signature), in the pages' own size.
    void file_takes_the_flattened_copy_data()
    {
        QTest::addColumn<int>("range");  // 0 all, 1 several ranges, 2 current page
        QTest::addColumn<QList<int>>("printed");  // 1-based
        QTest::newRow("all pages") << 0 << QList<int>{1, 2, 3, 4, 5};
        QTest::newRow("2-3 and 5") << 1 << QList<int>{2, 3, 5};
        QTest::newRow("current page") << 2 << QList<int>{4};
    }
    void file_takes_the_flattened_copy()
    {
        QFETCH(int, range);
        QFETCH(QList<int>, printed);
        Session s;
        QVERIFY(s.open(fixtures::make_numbered_pdf(5, 400, 500)));
        s.window.page_number = 3;
        s.stamp(1, QStringLiteral("Approved"), 100, 200);
        s.stamp(4, QStringLiteral("Filed"), 100, 300);
        s.sign(2, QRectF(80, 150, 120, 40));
        const QString out = s.path(QStringLiteral("printed.pdf"));
        PrinterSetup setup;
        print_to_file(s, out, setup, [range](QPrinter *printer) {
            if (range == 1) {
                printer->setPrintRange(QPrinter::PageRange);
                QPageRanges ranges;
                ranges.addRange(2, 3);
                ranges.addPage(5);
                printer->setPageRanges(ranges);
            } else if (range == 2) {
                printer->setPrintRange(QPrinter::CurrentPage);
            }
        });
        QVERIFY(s.warnings().isEmpty());
        QCOMPARE(poppler::page_count(out), printed.size());
        QCOMPARE(poppler::qpdf_check(out), 0);
        for (int i = 0; i < printed.size(); ++i) {
            const QString text = poppler::page_text(out, i + 1);
            QVERIFY2(text.contains(QStringLiteral("Page %1").arg(printed[i])), qPrintable(text));
            QCOMPARE(text.contains(QStringLiteral("Approved")), printed[i] == 2);
            QCOMPARE(text.contains(QStringLiteral("Filed")), printed[i] == 5);
        }
        QCOMPARE(poppler::image_list(out).filter(QStringLiteral(" image ")).size(), printed.contains(3) ? 1 : 0);
        const QImage first = poppler::render(out, 1, 72);
        QCOMPARE(first.size(), QSize(400, 500));
        // Nothing of the open document or the window changed.
        QCOMPARE(s.window.text_items.size(), 2);
        QCOMPARE(s.window.signatures.size(), 1);
        QCOMPARE(s.window.page_number, 3);
    }

    // The printout's pages are the saved copy's: stamps and signatures in
    // the same place, without the search hit or the selection frames the
    // view draws.
    void file_renders_as_the_saved_copy()
    {
        Session s;
        QVERIFY(s.open(fixtures::make_numbered_pdf(3)));
        s.stamp(1, QStringLiteral("Under"), 100, 190, 24);
        s.sign(1, QRectF(90, 156, 200, 60), Qt::blue);
        s.stamp(2, QStringLiteral("Third"), 300, 600, 30);
        s.window.selected_text = 0;
        s.window.selected_signature = 0;
        s.window.search_matches = {SearchMatch{1, QRectF(300, 500, 120, 30)}};
        s.window.search_index = 0;
        const QString out = s.path(QStringLiteral("printed.pdf"));
        PrinterSetup setup;
        print_to_file(s, out, setup, [](QPrinter *printer) {
            printer->setPrintRange(QPrinter::PageRange);
            printer->setFromTo(2, 3);
        });
        QVERIFY(s.warnings().isEmpty());
        const QString saved = s.path(QStringLiteral("saved.pdf"));
        s.save_as(saved);
        QVERIFY(s.warnings().isEmpty());
        for (int page : {2, 3}) {
            const QImage printed_page = poppler::render(out, page - 1, 150);
            const QImage saved_page = poppler::render(saved, page, 150);
            QCOMPARE(printed_page.size(), saved_page.size());
            QCOMPARE(poppler::ink_box(printed_page), poppler::ink_box(saved_page));
            QCOMPARE(differing_pixels(printed_page, saved_page), 0);
        }
    }

    // Errors on the way to the file are a "Print error" with their own text.
    void file_that_cannot_be_written()
    {
        Session s;
        QVERIFY(s.open(fixtures::make_numbered_pdf(2)));
        PrinterSetup setup;
        print_to_file(s, s.path(QStringLiteral("no/such/dir/printed.pdf")), setup);
        QCOMPARE(s.warnings().size(), 1);
        QCOMPARE(s.warnings()[0].caption, QStringLiteral("Print error"));
        QVERIFY2(s.warnings()[0].text.contains(QStringLiteral("no/such/dir")), qPrintable(s.warnings()[0].text));
    }

    // While the copy is built the window runs: its progress shows and its
    // "Cancel" button, pressed, ends the printout before anything is
    // written, without a message.
    void cancel_while_the_copy_is_built()
    {
        Session s;
        QVERIFY(s.open(fixtures::make_numbered_pdf(3)));
        s.stamp(0, QStringLiteral("Kept"));
        QSemaphore reached;
        QSemaphore go;
        set_progress_hook([&](const QString &text) {
            if (text.endsWith(QStringLiteral("writing the copy"))) {
                reached.release();
                go.tryAcquire(1, 20000);
            }
        });
        QString shown;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (!reached.tryAcquire())
                return;
            // The panel shows the step once its own timer has run.
            QTRY_VERIFY_WITH_TIMEOUT(s.window.findChild<QLabel *>(QStringLiteral("outputProgressText"))
                                         ->text()
                                         .endsWith(QStringLiteral("writing the copy")),
                                     10000);
            shown = s.window.findChild<QLabel *>(QStringLiteral("outputProgressText"))->text();
            QTest::mouseClick(s.window.findChild<QPushButton *>(QStringLiteral("outputCancel")), Qt::LeftButton);
            go.release();
        });
        poll.start(1);
        const QString out = s.path(QStringLiteral("printed.pdf"));
        PrinterSetup setup;
        print_to_file(s, out, setup);
        set_progress_hook({});
        QCOMPARE(shown, QStringLiteral("Printing: writing the copy"));
        QVERIFY(s.warnings().isEmpty());
        QVERIFY(!QFileInfo::exists(out));
        QCOMPARE(s.window.text_items.size(), 1);
        QVERIFY(!s.window.findChild<QWidget *>(QStringLiteral("outputProgress")));
    }

    // The dialog's choices as the options of a CUPS job.
    void cups_options_data()
    {
        QTest::addColumn<std::function<void(CupsChoices &)>>("choose");
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QByteArray>("value");
        using Set = std::function<void(CupsChoices &)>;
        QTest::newRow("3 copies") << Set([](CupsChoices &c) { c.copies = 3; }) << QByteArray("copies")
                                  << QByteArray("3");
        QTest::newRow("no copies is one") << Set([](CupsChoices &c) { c.copies = 0; }) << QByteArray("copies")
                                          << QByteArray("1");
        QTest::newRow("collated") << Set([](CupsChoices &c) { c.collate = true; })
                                  << QByteArray("multiple-document-handling")
                                  << QByteArray("separate-documents-collated-copies");
        QTest::newRow("not collated") << Set([](CupsChoices &c) { c.collate = false; })
                                      << QByteArray("multiple-document-handling")
                                      << QByteArray("separate-documents-uncollated-copies");
        QTest::newRow("one-sided") << Set([](CupsChoices &c) { c.duplex = QPrinter::DuplexNone; })
                                   << QByteArray("sides") << QByteArray("one-sided");
        QTest::newRow("long edge") << Set([](CupsChoices &c) { c.duplex = QPrinter::DuplexLongSide; })
                                   << QByteArray("sides") << QByteArray("two-sided-long-edge");
        QTest::newRow("short edge") << Set([](CupsChoices &c) { c.duplex = QPrinter::DuplexShortSide; })
                                    << QByteArray("sides") << QByteArray("two-sided-short-edge");
        QTest::newRow("auto, portrait") << Set([](CupsChoices &c) { c.duplex = QPrinter::DuplexAuto; })
                                        << QByteArray("sides") << QByteArray("two-sided-long-edge");
        QTest::newRow("auto, landscape") << Set([](CupsChoices &c) {
            c.orientation = QPageLayout::Landscape;
            c.duplex = QPrinter::DuplexAuto;
        }) << QByteArray("sides") << QByteArray("two-sided-short-edge");
        QTest::newRow("portrait") << Set([](CupsChoices &c) { c.orientation = QPageLayout::Portrait; })
                                  << QByteArray("orientation-requested") << QByteArray("3");
        QTest::newRow("landscape") << Set([](CupsChoices &c) { c.orientation = QPageLayout::Landscape; })
                                   << QByteArray("orientation-requested") << QByteArray("4");
        QTest::newRow("A4") << Set([](CupsChoices &c) { c.page_size = QPageSize(QPageSize::A4); })
                            << QByteArray("media") << QByteArray("A4");
        QTest::newRow("Letter") << Set([](CupsChoices &c) { c.page_size = QPageSize(QPageSize::Letter); })
                                << QByteArray("media") << QByteArray("Letter");
        QTest::newRow("custom size") << Set([](CupsChoices &c) {
            c.page_size = QPageSize(QSize(300, 400), QPageSize::Point, QString(), QPageSize::ExactMatch);
        }) << QByteArray("media") << QByteArray("Custom.300x400");
        QTest::newRow("grey") << Set([](CupsChoices &c) { c.color_mode = QPrinter::GrayScale; })
                              << QByteArray("print-color-mode") << QByteArray("monochrome");
        QTest::newRow("colour") << Set([](CupsChoices &c) { c.color_mode = QPrinter::Color; })
                                << QByteArray("print-color-mode") << QByteArray("color");
        QTest::newRow("fitted") << Set([](CupsChoices &) {}) << QByteArray("print-scaling") << QByteArray("fit");
    }
    void cups_options()
    {
        QFETCH(std::function<void(CupsChoices &)>, choose);
        QFETCH(QByteArray, name);
        QFETCH(QByteArray, value);
        CupsChoices choices;
        choose(choices);
        const CupsOptions options = ::cups_options(choices);
        QCOMPARE(option(options, name), value);
        QVERIFY(option(options, "page-ranges").isNull());
    }

    // What the dialog left on the printer is what the options are made of.
    void choices_read_from_the_printer()
    {
        QPrinter printer(QPrinter::HighResolution);
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setCopyCount(4);
        printer.setCollateCopies(false);
        printer.setPageSize(QPageSize(QPageSize::Letter));
        printer.setPageOrientation(QPageLayout::Landscape);
        printer.setColorMode(QPrinter::GrayScale);
        const CupsChoices choices = cups_choices(printer);
        QCOMPARE(choices.copies, 4);
        QCOMPARE(choices.collate, false);
        QCOMPARE(choices.page_size.id(), QPageSize::Letter);
        QCOMPARE(choices.orientation, QPageLayout::Landscape);
        QCOMPARE(choices.color_mode, QPrinter::GrayScale);
    }

    // A printer name CUPS does not know (here no CUPS server answers at all)
    // is not taken for a queue that takes PDF.
    void unknown_printer_takes_no_pdf()
    {
        qputenv("CUPS_SERVER", QDir::temp().filePath(QStringLiteral("pdfstamp-no-cups.sock")).toLocal8Bit());
        QVERIFY(!cups_takes_pdf(QStringLiteral("NoSuchQueue")));
        qunsetenv("CUPS_SERVER");
    }
};

QTEST_MAIN(PrintTest)
#include "tst_print.moc"
