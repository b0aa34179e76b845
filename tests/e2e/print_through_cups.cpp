// Prints through the window's "Print PDF" handler to the printer named on
// the command line, as a user who picked that printer (at 150 dpi) in the
// print dialog would, then prints what CUPS holds of the job.
// Usage: print_through_cups WORK_DIR PRINTER JOB_STEM [MODE]
//   MODE "pages" (the default): a two-page document, page 1 grey, page 2
//   white with a stamp; every page.
//   MODE "range": five numbered A4 pages (on A4 paper) with stamps on pages 2 and 5 and a
//   signature over the stamp on page 2, the search hit and the selection
//   set; pages 2-3 and 5, 2 copies, not collated, duplex on the long edge,
//   greyscale. The flattened copy the window saves goes to WORK_DIR/saved.pdf
//   afterwards, for comparison.
//   MODE "raster": as "pages", through the route of printers that take no
//   PDF (page images), which a CUPS queue never takes: CUPS queues take PDF.
// Output: "job N sent to PRINTER", then one "attribute NAME=VALUE" line per
// attribute of the job as CUPS reports it.
// Exit status 0 once the job has been handed to the printing system; 5 with
// the message of a "Print error".

#include "app/pdf_reader.h"
#include "output/print.h"
#include "support/fake_prompts.h"
#include "support/fixtures.h"

#include <QApplication>
#include <QDir>
#include <QPageRanges>
#include <QPainter>
#include <QPrinter>
#include <QPrinterInfo>

#include <cups/cups.h>

#include <cstdio>

namespace {

// The newest job of `printer`, 0 for none.
int newest_job(const char *printer)
{
    cups_job_t *jobs = nullptr;
    const int count = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, printer, 0, CUPS_WHICHJOBS_ALL);
    int newest = 0;
    for (int i = 0; i < count; ++i)
        newest = std::max(newest, jobs[i].id);
    cupsFreeJobs(count, jobs);
    return newest;
}

void print_attributes(int job)
{
    ipp_t *request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
    const QByteArray uri = "ipp://localhost/jobs/" + QByteArray::number(job);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, uri.constData());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, "all");
    ipp_t *response = cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/");
    if (!response)
        std::fprintf(stderr, "no attributes of job %d: %s\n", job, cupsLastErrorString());
    for (ipp_attribute_t *attr = ippFirstAttribute(response); attr; attr = ippNextAttribute(response)) {
        if (!ippGetName(attr))
            continue;
        char value[1024];
        ippAttributeString(attr, value, sizeof value);
        std::printf("attribute %s=%s\n", ippGetName(attr), value);
    }
    ippDelete(response);
}

QImage ink_signature(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.fillRect(QRect(5, height / 3, width - 10, height / 3), QColor(0, 0, 200));
    return image;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: %s WORK_DIR PRINTER JOB_STEM [pages|range|raster]\n", argv[0]);
        return 2;
    }
    const QString printer_name = QString::fromLocal8Bit(argv[2]);
    const QDir work(QString::fromLocal8Bit(argv[1]));
    const QString pdf = work.filePath(QString::fromLocal8Bit(argv[3]) + ".pdf");
    const bool range = argc == 5 && QByteArray(argv[4]) == "range";
    if (argc == 5 && QByteArray(argv[4]) == "raster")
        set_print_route_hook([](const QPrinter &) { return PrintRoute::raster; });

    if (!QPrinterInfo::availablePrinterNames().contains(printer_name)) {
        std::fprintf(stderr, "printer %s is not visible through Qt\n", qPrintable(printer_name));
        return 3;
    }

    QByteArray document;
    if (range) {
        // A4 pages on A4 paper: fitted to the paper, they keep their scale.
        document = fixtures::make_numbered_pdf(5, 595, 842);
    } else {
        fixtures::Page grey;
        grey.raw_content = "0.5 g 0 0 612 792 re f";
        document = fixtures::make_pdf({grey, fixtures::Page{}});
    }
    if (!fixtures::write_file(pdf, document))
        return 4;

    PDFLayoutTest window;
    auto *fake = new FakePrompts;
    window.prompts.reset(fake);
    fake->open_answers << pdf;
    window.open_pdf();
    if (!window.document) {
        std::fprintf(stderr, "cannot open %s\n", qPrintable(pdf));
        return 4;
    }
    if (range) {
        window.text_items.append(TextItem{1, QStringLiteral("Approved"), 24, 100, 190});
        window.text_items.append(TextItem{4, QStringLiteral("Filed"), 30, 300, 600});
        window.signatures.append(SignatureItem{1, ink_signature(200, 60), 90, 156, 200, 60});
        window.selected_text = 0;
        window.selected_signature = 0;
        window.search_matches = {SearchMatch{1, QRectF(300, 500, 120, 30)}};
        window.search_index = 0;
    } else {
        window.text_items.append(TextItem{1, QStringLiteral("Printed through CUPS"), 36, 72, 300});
    }

    fake->prepare_printer = [&](QPrinter *printer) {
        printer->setPrinterName(printer_name);
        printer->setResolution(150);
        if (range) {
            printer->setPrintRange(QPrinter::PageRange);
            QPageRanges ranges;
            ranges.addRange(2, 3);
            ranges.addPage(5);
            printer->setPageRanges(ranges);
            printer->setCopyCount(2);
            printer->setCollateCopies(false);
            printer->setDuplex(QPrinter::DuplexLongSide);
            printer->setColorMode(QPrinter::GrayScale);
            printer->setPageSize(QPageSize(QPageSize::A4));
        }
    };
    window.print_pdf();
    for (const FakePrompts::Call &call : fake->calls_of(QStringLiteral("warning"))) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(call.caption), qPrintable(call.text));
        return 5;
    }
    const QByteArray queue = printer_name.toUtf8();
    const int job = newest_job(queue.constData());
    std::printf("job %d sent to %s\n", job, argv[2]);
    if (job > 0)
        print_attributes(job);

    if (range) {
        fake->save_answers << work.filePath(QStringLiteral("saved.pdf"));
        window.save_pdf();
        for (const FakePrompts::Call &call : fake->calls_of(QStringLiteral("warning"))) {
            std::fprintf(stderr, "%s: %s\n", qPrintable(call.caption), qPrintable(call.text));
            return 6;
        }
    }
    return 0;
}
