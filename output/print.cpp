#include "output/print.h"

#include "app/pdf_reader.h"

#include "engine/display_list.h"
#include "engine/engine.h"
#include "output/background_work.h"
#include "output/cups_job.h"
#include "output/file_ops.h"
#include "output/output_math.h"
#include "output/save.h"
#include "view/overlays.h"

#include <QColor>
#include <QPainter>
#include <QPageRanges>
#include <QPrinter>

#include <algorithm>

namespace {

// The pages the print dialog left chosen on `printer`, as a walk: next(after)
// gives the page that follows `after` (-1 for the first), or -1 at the end.
struct ChosenPages
{
    PrintChoice choice = PrintChoice::all;
    QList<std::pair<int, int>> ranges;
    int page_count = 0;
    int current = 0;

    int next(int after) const { return next_page_to_print(page_count, choice, ranges, current, after); }
};

ChosenPages chosen_pages(const QPrinter &printer, int page_count, int current)
{
    ChosenPages chosen;
    chosen.page_count = page_count;
    chosen.current = current;
    switch (printer.printRange()) {
    case QPrinter::AllPages:
    case QPrinter::Selection:
        break;
    case QPrinter::CurrentPage:
        chosen.choice = PrintChoice::current;
        break;
    case QPrinter::PageRange:
        chosen.choice = PrintChoice::ranges;
        for (const QPageRanges::Range &range : printer.pageRanges().toRangeList())
            chosen.ranges.append({range.from, range.to});
        if (chosen.ranges.isEmpty() && printer.fromPage() > 0)
            chosen.ranges.append({printer.fromPage(), printer.toPage()});
        if (chosen.ranges.isEmpty())
            chosen.choice = PrintChoice::all;
        break;
    }
    return chosen;
}

// The chosen pages as the list a flattened copy keeps: empty when that is
// every page.
QList<int> page_list(const ChosenPages &pages)
{
    if (pages.choice == PrintChoice::all)
        return {};
    QList<int> list;
    for (int index = pages.next(-1); index >= 0; index = pages.next(index))
        list.append(index);
    if (list.size() == pages.page_count)
        return {};
    return list;
}

std::function<PrintRoute(const QPrinter &)> route_hook;

// Page images at the printer's resolution with the overlays painted in,
// each fitted into the printable area and centred.
void print_raster(PDFLayoutTest &window, QPrinter &printer, const ChosenPages &pages)
{
    QPainter painter;
    if (!painter.begin(&printer)) {
        window.prompts->warning(&window, PDFLayoutTest::tr("Print error"), PDFLayoutTest::tr("Could not start printing."));
        return;
    }
    try {
        bool first_sheet = true;
        for (int index = pages.next(-1); index >= 0; index = pages.next(index)) {
            const std::unique_ptr<engine::Page> page = window.document->load_page(index);
            const QSizeF size = page->size();
            const double pw = size.width();
            const double ph = size.height();
            if (!(pw > 0) || !(ph > 0))
                throw engine::Error(PDFLayoutTest::tr("Page %1 has no area to print.").arg(index + 1));
            const QRectF area = printer.pageRect(QPrinter::DevicePixel);
            const double aw = area.width();
            const double ah = area.height();
            const double scale = std::min(aw / pw, ah / ph);

            // The same pixels as page->render(scale), rasterized on every core.
            QImage image = engine::DisplayList::record(*page)->render_parallel(scale);
            QPainter overlay(&image);
            overlay.setPen(QColor(QStringLiteral("#111827")));
            // Stamps first, signatures over them, as in the saved file.
            for (const TextItem &item : std::as_const(window.text_items))
                if (item.page == index)
                    paint_text_stamp(overlay, item, scale);
            for (const SignatureItem &item : std::as_const(window.signatures))
                if (item.page == index)
                    paint_signature(overlay, item, scale);
            overlay.end();

            // The sheet is started only once its image is ready, so a page
            // that fails leaves no blank sheet in the job.
            if (!first_sheet && !printer.newPage())
                throw engine::Error(PDFLayoutTest::tr("Could not start a new page."));
            first_sheet = false;
            painter.drawImage(centred_origin(aw, ah, image.width(), image.height()), image);
        }
    } catch (const std::exception &error) {
        window.prompts->warning(&window, PDFLayoutTest::tr("Print error"), QString::fromUtf8(error.what()));
    }
    painter.end();
}

} // namespace

PrintRoute print_route(const QPrinter &printer)
{
    if (route_hook)
        return route_hook(printer);
    if (!printer.outputFileName().isEmpty())
        return printer.outputFormat() == QPrinter::PdfFormat ? PrintRoute::file : PrintRoute::raster;
    return printer.printerName().isEmpty() ? PrintRoute::raster : PrintRoute::cups;
}

void set_print_route_hook(std::function<PrintRoute(const QPrinter &printer)> hook)
{
    route_hook = std::move(hook);
}

void PDFLayoutTest::print_pdf()
{
    if (!document)
        return;

    QPrinter printer(QPrinter::HighResolution);
    printer.setDocName(document_stem(current_filename));
    if (!prompts->run_print_dialog(&printer, this))
        return;

    ChosenPages pages;
    try {
        pages = chosen_pages(printer, document->page_count(), page_number);
    } catch (const std::exception &error) {
        prompts->warning(this, tr("Print error"), QString::fromUtf8(error.what()));
        return;
    }
    if (pages.next(-1) < 0) {
        prompts->warning(this, tr("Print error"), tr("The chosen pages are not in this document."));
        return;
    }

    const PrintRoute route = print_route(printer);
    if (route == PrintRoute::raster) {
        print_raster(*this, printer, pages);
        return;
    }

    // The flattened copy a save would write, of the chosen pages, built and
    // sent on a thread of its own; cancelling is possible until it is sent.
    const FlattenRequest request{document->bytes(), text_items, signatures, page_list(pages)};
    const QString printer_name = printer.printerName();
    const QString output = printer.outputFileName();
    const QString title = printer.docName();
    const CupsOptions options = cups_options(cups_choices(printer));
    bool takes_pdf = true;
    try {
        WorkProgress progress;
        progress.set_cancellable(true);
        run_keeping_window_alive(*this, progress, [&] {
            if (route == PrintRoute::cups) {
                progress.report(tr("Printing: asking the printer"));
                takes_pdf = cups_takes_pdf(printer_name);
                if (!takes_pdf)
                    return;
            }
            write_flattened_copy(request, progress, tr("Printing"), [&](const QByteArray &copy, const WrittenCheck &check) {
                if (route == PrintRoute::file) {
                    // A file the user chose: replaced whole or not at all.
                    file_ops::replace_file(output, copy, check);
                    return;
                }
                check(copy);
                progress.stop_if_cancelled();
                progress.set_cancellable(false);
                progress.report(tr("Printing: sending the job to %1").arg(printer_name));
                submit_pdf_job(printer_name, title, copy, options);
            });
        });
    } catch (const Cancelled &) {
        return;
    } catch (const std::exception &error) {
        prompts->warning(this, tr("Print error"), QString::fromUtf8(error.what()));
        return;
    }
    // A printer that takes no PDF gets page images, as any other printer.
    if (!takes_pdf)
        print_raster(*this, printer, pages);
}
