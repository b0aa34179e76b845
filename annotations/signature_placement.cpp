#include "app/pdf_reader.h"

#include "annotations/annotation_math.h"
#include "annotations/signature_canvas.h"
#include "engine/engine.h"

#include <QLabel>
#include <QSignalBlocker>
#include <QSlider>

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
    signatures.append(item);
    selected_signature = int(signatures.size()) - 1;
    selected_text = -1;

    show_signature_size(item.height);

    render_page();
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

    SignatureItem &item = signatures[selected_signature];
    // The signature's own page, which need not be the one shown.
    const QSizeF page = item.page == page_number ? current_page_size() : document->load_page(item.page)->size();
    const QRectF box = resized_signature_rect(QRectF(item.x, item.y, item.width, item.height),
                                              item.image.size(), value, page);
    item.width = box.width();
    item.height = box.height();
    item.x = box.x();
    item.y = box.y();

    render_page();
}

void PDFLayoutTest::delete_signature()
{
    if (selected_signature >= 0 && selected_signature < signatures.size())
        signatures.removeAt(selected_signature);
    selected_signature = -1;
    render_page();
}
