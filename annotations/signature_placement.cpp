#include "app/pdf_reader.h"

#include "annotations/annotation_math.h"
#include "annotations/edits.h"
#include "annotations/signature_canvas.h"
#include "engine/engine.h"

#include <QLabel>
#include <QSignalBlocker>
#include <QSlider>

#include <utility>

void PDFLayoutTest::draw_signature()
{
    if (!document)
        return;

    const std::optional<QImage> image = signature_canvas->signature_image();
    if (!image) {
        prompts->information(this, tr("Signature"), tr("Draw a signature first."));
        return;
    }

    const QSizeF page = current_page_size();
    const QRectF box = placed_signature_rect(image->size(), page);

    SignatureItem item;
    item.page = page_number;
    item.image = *image;
    item.x = box.x();
    item.y = box.y();
    item.width = box.width();
    item.height = box.height();
    // Appended, selected (alone), shown on the slider and drawn by the step.
    undo_stack.push(new SignatureEdit(*this, int(signatures.size()), std::nullopt, item, tr("Add Signature")));
}

void PDFLayoutTest::show_signature_size(double height)
{
    // Setting the slider must not resize the signature to its rounded,
    // clamped value: the item keeps its exact height, only the slider and
    // its label show it rounded.
    const QSignalBlocker blocker(signature_size);
    signature_size->setValue(signature_slider_value(height));
    signature_size_value->setText(signature_size_label(height));
}

void PDFLayoutTest::change_signature_size(int value)
{
    signature_size_value->setText(QString::number(value));
    if (selected_signature < 0 || selected_signature >= signatures.size() || !document)
        return;

    SignatureItem item = signatures[selected_signature];
    // The signature's own page, which need not be the one shown.
    const QSizeF page = item.page == page_number ? current_page_size() : document->load_page(item.page)->size();
    const QRectF box = resized_signature_rect(QRectF(item.x, item.y, item.width, item.height),
                                              item.image.size(), value, page);
    item.width = box.width();
    item.height = box.height();
    item.x = box.x();
    item.y = box.y();

    // Held, the slider resizes the signature as it goes and its release makes
    // one step of it (end_signature_resize); a key or a click is one step.
    if (signature_size->isSliderDown()) {
        signatures[selected_signature] = item;
        render_page();
        return;
    }
    undo_stack.push(new SignatureEdit(*this, selected_signature, signatures[selected_signature], item,
                                      tr("Signature size")));
}

void PDFLayoutTest::begin_signature_resize()
{
    signature_before.reset();
    if (document && selected_signature >= 0 && selected_signature < signatures.size())
        signature_before = signatures[selected_signature];
}

void PDFLayoutTest::end_signature_resize()
{
    const std::optional<SignatureItem> before = std::exchange(signature_before, std::nullopt);
    if (!before || !document || selected_signature < 0 || selected_signature >= signatures.size())
        return;
    const SignatureItem &now = signatures[selected_signature];
    if (QRectF(now.x, now.y, now.width, now.height) != QRectF(before->x, before->y, before->width, before->height))
        undo_stack.push(new SignatureEdit(*this, selected_signature, before, now, tr("Signature size"), true));
}

void PDFLayoutTest::delete_signature()
{
    if (selected_signature >= 0 && selected_signature < signatures.size()) {
        undo_stack.push(new SignatureEdit(*this, selected_signature, signatures[selected_signature], std::nullopt,
                                          tr("Delete Signature")));
        return;
    }
    selected_signature = -1;
    render_page();
}
