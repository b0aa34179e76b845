// "Print PDF" into a PDF file through the print dialog's stand-in, the
// printout read back with poppler: pages, their placement, the overlays.

#include "engine/allocator.h"
#include "output_session.h"

#include <QFileInfo>
#include <QLabel>
#include <QPageLayout>
#include <QPageRanges>
#include <QPrinter>

#include <cmath>
#include <functional>

namespace {

constexpr int dpi = 100;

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

    void printing_changes_no_state()
    {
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
};

QTEST_MAIN(PrintTest)
#include "tst_print.moc"
