#include "output/save.h"

#include "app/pdf_reader.h"
#include "engine/display_list.h"
#include "engine/engine.h"
#include "output/background_work.h"
#include "output/file_ops.h"
#include "output/output_math.h"
#include "output/signed_save.h"
#include "view/page_label.h"
#include "view/tile_cache.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>

#include <optional>
#include <utility>

QByteArray signature_png(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    buffer.close();
    return bytes;
}

namespace {

QString step_text(const QString &what, const QString &step)
{
    return QCoreApplication::translate("PDFLayoutTest", "%1: %2").arg(what, step);
}

// The page on show of the saved file `saved`, recorded and drawn at the scale
// and pixel ratio it was shown at, on the thread that opened `saved`, so that
// the window's render after the save finds it kept instead of interpreting a
// freshly opened page itself. A page the window keeps in tiles gets its
// display list alone. A page past the work budget is kept as overdue, as the
// render marks it, so that it is not interpreted once more. Empty (nothing
// kept) when the page fails to load or to draw otherwise: the render then
// fails as it would have, after the save.
PageRaster prepare_page(const engine::Document &saved, int index, double scale, double ratio)
{
    PageRaster raster;
    try {
        const std::unique_ptr<engine::Page> page = saved.load_page(index);
        raster.document_serial = saved.serial();
        raster.page = index;
        raster.page_size = page->size();
        raster.bounds = page->bounds();
        raster.display_list = engine::DisplayList::record(*page);
        if (ratio != 1 && !engine::render_fits(raster.page_size.width(), raster.page_size.height(), scale * ratio))
            ratio = 1;
        const QSize device = engine::render_size(raster.bounds, scale * ratio);
        if (qint64(device.width()) * device.height() > TileCache::tiling_threshold)
            return raster;
        raster.image = raster.display_list->render_parallel(scale * ratio);
        if (raster.image.isNull())
            return raster;
        raster.image.setDevicePixelRatio(ratio);
        raster.scale = scale;
        raster.pixel_ratio = ratio;
        raster.view_size = engine::render_size(raster.bounds, scale);
        return raster;
    } catch (const engine::Timeout &) {
        PageRaster overdue;
        overdue.document_serial = raster.document_serial;
        overdue.page = index;
        overdue.page_size = raster.page_size;
        overdue.scale = scale;
        overdue.overdue = true;
        return overdue;
    } catch (const std::exception &) {
        return PageRaster();
    }
}

} // namespace

void write_flattened_copy(const FlattenRequest &request, WorkProgress &progress, const QString &what,
                          const std::function<void(const QByteArray &copy, const WrittenCheck &check)> &deliver)
{
    const auto step = [&](const QString &text) {
        progress.stop_if_cancelled();
        progress.report(step_text(what, text));
    };
    // The copy is closed when this function ends, also when an insertion,
    // the write or the delivery fails. It is opened from the file image the
    // open document was itself opened from: the same document, with its
    // object streams (which a serialization would unpack) and, for a signed
    // document, the bytes its signatures cover.
    step(QCoreApplication::translate("PDFLayoutTest", "copying the document"));
    const std::unique_ptr<engine::Document> copy = engine::Document::open_memory(request.source);
    // A whole copy is also checked against the document as it was opened,
    // which the copy may read differently once it is stamped and written (a
    // damaged file is repaired when an object fails to load): the copy is
    // that document until the stamps go in, so that is recorded first.
    const std::optional<engine::AsOpened> opened =
        request.pages.isEmpty() ? std::optional(engine::AsOpened::record(*copy)) : std::nullopt;
    const qsizetype stamps = request.text_items.size() + request.signatures.size();
    qsizetype done = 0;
    const auto stamp_step = [&] {
        step(QCoreApplication::translate("PDFLayoutTest", "writing stamp %1 of %2").arg(++done).arg(stamps));
    };
    for (const TextItem &item : request.text_items) {
        stamp_step();
        copy->insert_text(item.page, QPointF(item.x, item.y), item.text, item.size);
    }
    for (const SignatureItem &item : request.signatures) {
        stamp_step();
        copy->insert_image(item.page, QRectF(item.x, item.y, item.width, item.height), signature_png(item.image));
    }
    if (!request.pages.isEmpty())
        copy->keep_pages(request.pages);
    // The stamps bring an unembedded Helvetica and images with soft masks,
    // which PDF/A forbids: a copy with stamps claims no PDF/A.
    if (request.way != SaveWay::copy)
        copy->update_metadata(QDateTime::currentDateTime(), stamps > 0);
    step(QCoreApplication::translate("PDFLayoutTest", "writing the copy"));
    QByteArray saved;
    if (request.way == SaveWay::copy)
        saved = copy->bytes();
    else if (request.way == SaveWay::append)
        saved = copy->save_incremental();
    else
        saved = copy->save_to_memory(engine::Document::SaveOptions{4, true});
    step(QCoreApplication::translate("PDFLayoutTest", "checking the written copy"));
    if (!opened) {
        deliver(saved, [&copy](const QByteArray &written) { engine::check_written(written, *copy); });
        return;
    }
    deliver(saved, [&](const QByteArray &written) { engine::check_written(written, *copy, *opened); });
}

void PDFLayoutTest::save_pdf()
{
    if (!document)
        return;

    const QString chosen = prompts->save_file_name(this, tr("Save PDF As"), suggested_save_path(current_filename),
                                                   tr("PDF files (*.pdf)"));
    if (chosen.isEmpty())
        return;
    const QString destination = with_pdf_suffix(chosen);
    // The dialog asked about the name it returned; a file under the completed
    // name is replaced only when the user agrees.
    if (destination != chosen && QFileInfo::exists(destination)
        && !prompts->confirm_replace(this, tr("Save PDF As"), destination))
        return;

    const bool adds_content = !text_items.isEmpty() || !signatures.isEmpty();
    const SaveWay way = save_way(*document, adds_content);
    const QString question = save_question(*document, way);
    if (!question.isEmpty() && !prompts->confirm_save_anyway(this, tr("Signed document"), question))
        return;

    try {
        // The open document stays the GUI thread's: the save works on its
        // own thread from the bytes it was opened from.
        const FlattenRequest request{document->bytes(), text_items, signatures, {}, way};
        std::unique_ptr<engine::Document> reopened;
        PageRaster prepared;
        const int shown = page_number;
        // The saved file has the pages of the open one: its page on show is
        // drawn at the scale the render after the save will ask for.
        const double shown_scale = view_mode == ViewMode::manual ? zoom : render_scale;
        const double shown_ratio = page_view->devicePixelRatioF();
        WorkProgress progress;
        run_keeping_window_alive(*this, progress, [&] {
            write_flattened_copy(request, progress, tr("Saving"), [&](const QByteArray &saved, const WrittenCheck &check) {
                // Every destination, the open file included, is replaced in
                // one rename of a complete, flushed file, after what was
                // written has been read back and checked against the copy
                // and the document as opened.
                // The open document stays open (it reads the old file, which
                // it still holds) until the saved file has been opened, so
                // nothing is lost when any step fails.
                file_ops::replace_file(destination, saved, check);
            });
            progress.report(tr("Saving: opening the saved file"));
            reopened = engine::Document::open(destination);
            prepared = prepare_page(*reopened, shown, shown_scale, shown_ratio);
        });

        std::unique_ptr<engine::Document> previous = std::exchange(document, std::move(reopened));
        page_raster = std::move(prepared);
        current_filename = destination;
        text_items = {};
        signatures = {};
        selected_text = -1;
        selected_signature = -1;
        mark_saved();
        // Closing a long document frees every object it loaded, which takes
        // a while too: on a thread of its own as well.
        progress.report(tr("Saving: closing the previous document"));
        run_keeping_window_alive(*this, progress, [&] { previous.reset(); });
    } catch (const std::exception &error) {
        prompts->warning(this, tr("Save error"), QString::fromUtf8(error.what()));
        return;
    }
    // The file is written and adopted: a render that fails now (a page too
    // large for the pixel budget at this scale) is a failed render like any
    // other, not a failed save. It ends this handler.
    render_page();
}
