#include "app/pdf_reader.h"

#include "annotations/annotation_math.h"
#include "engine/engine.h"

#include <QLabel>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QSlider>

// Pointer positions arrive in page-view pixels; the page view is exactly the
// rendered image, so dividing by render_scale gives page space.

void PDFLayoutTest::text_mouse_press(QPoint pos)
{
    if (!document)
        return;

    const QPointF p(pos.x() / render_scale, pos.y() / render_scale);
    dragging_text = false;
    dragging_signature = false;

    // Signatures win over stamps, although stamps are drawn above them; within
    // a kind the latest, drawn on top, wins.
    for (int i = int(signatures.size()) - 1; i >= 0; --i) {
        const SignatureItem &item = signatures[i];
        if (item.page != page_number || !signature_hit_box(item).contains(p))
            continue;
        selected_signature = i;
        selected_text = -1;
        dragging_signature = true;
        signature_drag_offset = QPointF(p.x() - item.x, p.y() - item.y);
        show_signature_size(item.height);
        render_page();
        return;
    }
    selected_signature = -1;

    for (int i = int(text_items.size()) - 1; i >= 0; --i) {
        const TextItem &item = text_items[i];
        if (item.page != page_number || !stamp_hit_box(item).contains(p))
            continue;
        selected_text = i;
        drag_offset = QPointF(p.x() - item.x, p.y() - item.y);
        dragging_text = true;
        text_input->setText(item.text);
        {
            const QSignalBlocker blocker(text_size);
            text_size->setValue(item.size);
            text_size_value->setText(QString::number(item.size));
        }
        render_page();
        return;
    }

    selected_text = -1;
    render_page();
}

void PDFLayoutTest::text_mouse_move(QPoint pos)
{
    if (!document)
        return;

    const double px = pos.x() / render_scale;
    const double py = pos.y() / render_scale;

    // Positions come afresh from the pointer and the grab offset at every move.
    if (dragging_signature && selected_signature >= 0 && selected_signature < signatures.size()) {
        const QSizeF page = current_page_size();
        SignatureItem &item = signatures[selected_signature];
        const QPointF wanted(px - signature_drag_offset.x(), py - signature_drag_offset.y());
        const QPointF at = signature_drag_position(wanted, QSizeF(item.width, item.height), page);
        item.x = at.x();
        item.y = at.y();
        render_page();
        return;
    }

    if (!dragging_text || selected_text < 0 || selected_text >= text_items.size())
        return;

    const QSizeF page = current_page_size();
    TextItem &item = text_items[selected_text];
    const QPointF wanted(px - drag_offset.x(), py - drag_offset.y());
    const QPointF at = stamp_drag_position(wanted, code_point_count(item.text), item.size, page);
    item.x = at.x();
    item.y = at.y();
    render_page();
}

void PDFLayoutTest::text_mouse_release(QPoint)
{
    dragging_text = false;
    dragging_signature = false;
}

// Delete: the selected text stamp, else the selected signature. Both are
// selected only after a stamp was added while a signature was selected, so
// the stamp is the later choice.
void PDFLayoutTest::delete_selected()
{
    if (!document)
        return;
    if (selected_text >= 0 && selected_text < text_items.size())
        delete_text();
    else if (selected_signature >= 0 && selected_signature < signatures.size())
        delete_signature();
}

void PDFLayoutTest::clear_selection()
{
    if (!document || (selected_text < 0 && selected_signature < 0))
        return;
    selected_text = -1;
    selected_signature = -1;
    render_page();
}
