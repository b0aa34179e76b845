#include "app/pdf_reader.h"

#include "engine/display_list.h"
#include "engine/engine.h"
#include "output/output_math.h"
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

} // namespace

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

    QPainter painter;
    if (!painter.begin(&printer)) {
        prompts->warning(this, tr("Print error"), tr("Could not start printing."));
        return;
    }
    try {
        bool first_sheet = true;
        for (int index = pages.next(-1); index >= 0; index = pages.next(index)) {
            const std::unique_ptr<engine::Page> page = document->load_page(index);
            const QSizeF size = page->size();
            const double pw = size.width();
            const double ph = size.height();
            if (!(pw > 0) || !(ph > 0))
                throw engine::Error(tr("Page %1 has no area to print.").arg(index + 1));
            const QRectF area = printer.pageRect(QPrinter::DevicePixel);
            const double aw = area.width();
            const double ah = area.height();
            const double scale = std::min(aw / pw, ah / ph);

            // The same pixels as page->render(scale), rasterized on every core.
            QImage image = engine::DisplayList::record(*page)->render_parallel(scale);
            QPainter overlay(&image);
            overlay.setPen(QColor(QStringLiteral("#111827")));
            // Stamps first, signatures over them, as in the saved file.
            for (const TextItem &item : std::as_const(text_items))
                if (item.page == index)
                    paint_text_stamp(overlay, item, scale);
            for (const SignatureItem &item : std::as_const(signatures))
                if (item.page == index)
                    paint_signature(overlay, item, scale);
            overlay.end();

            // The sheet is started only once its image is ready, so a page
            // that fails leaves no blank sheet in the job.
            if (!first_sheet && !printer.newPage())
                throw engine::Error(tr("Could not start a new page."));
            first_sheet = false;
            painter.drawImage(centred_origin(aw, ah, image.width(), image.height()), image);
        }
    } catch (const std::exception &error) {
        prompts->warning(this, tr("Print error"), QString::fromUtf8(error.what()));
    }
    painter.end();
}
