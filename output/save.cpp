#include "output/save.h"

#include "app/pdf_reader.h"
#include "engine/engine.h"
#include "output/file_ops.h"
#include "output/output_math.h"
#include "output/signed_save.h"

#include <QBuffer>
#include <QDateTime>
#include <QFileInfo>

QByteArray signature_png(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    buffer.close();
    return bytes;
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
        {
            // The open document is never changed: the stamps go into a copy
            // opened from the file image it was itself opened from (the same
            // document, and with its object streams, which a serialization
            // would unpack), closed when this block ends, also when an
            // insertion or the write fails.
            const std::unique_ptr<engine::Document> copy = engine::Document::open_memory(document->bytes());
            for (const TextItem &item : std::as_const(text_items))
                copy->insert_text(item.page, QPointF(item.x, item.y), item.text, item.size);
            for (const SignatureItem &item : std::as_const(signatures))
                copy->insert_image(item.page, QRectF(item.x, item.y, item.width, item.height),
                                   signature_png(item.image));
            // The stamps bring an unembedded Helvetica and images with soft
            // masks, which PDF/A forbids: a copy with stamps claims no PDF/A.
            if (way != SaveWay::copy)
                copy->update_metadata(QDateTime::currentDateTime(), adds_content);
            QByteArray saved;
            if (way == SaveWay::copy)
                saved = copy->bytes();
            else if (way == SaveWay::append)
                saved = copy->save_incremental();
            else
                saved = copy->save_to_memory(engine::Document::SaveOptions{4, true});

            // Every destination, the open file included, is replaced in one
            // rename of a complete, flushed file, after what was written has
            // been read back and checked against the copy and the open
            // document, which the copy may have read differently (a damaged
            // file is repaired anew each time it is opened). The open document
            // stays open (it reads the old file, which it still holds) until
            // the saved file has been opened, so nothing is lost when any
            // step fails.
            file_ops::replace_file(destination, saved,
                                   [&](const QByteArray &written) { engine::check_written(written, *copy, *document); });
        }
        std::unique_ptr<engine::Document> reopened = engine::Document::open(destination);

        document = std::move(reopened);
        current_filename = destination;
        text_items = {};
        signatures = {};
        selected_text = -1;
        selected_signature = -1;
        mark_saved();
    } catch (const std::exception &error) {
        prompts->warning(this, tr("Save error"), QString::fromUtf8(error.what()));
        return;
    }
    // The file is written and adopted: a render that fails now (a page too
    // large for the pixel budget at this scale) is a failed render like any
    // other, not a failed save. It ends this handler.
    render_page();
}
