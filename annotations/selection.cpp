#include "app/pdf_reader.h"

#include "annotations/annotation_math.h"
#include "annotations/edits.h"
#include "engine/engine.h"

#include <QLabel>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QSlider>

#include <utility>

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
        signature_before = item;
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
        text_before = item;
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

// The whole drag, from press to release, is one step (when it moved anything).
void PDFLayoutTest::text_mouse_release(QPoint)
{
    const bool text = std::exchange(dragging_text, false);
    const bool signature = std::exchange(dragging_signature, false);
    const std::optional<TextItem> text_start = std::exchange(text_before, std::nullopt);
    const std::optional<SignatureItem> signature_start = std::exchange(signature_before, std::nullopt);
    if (text && text_start && selected_text >= 0 && selected_text < text_items.size()) {
        const TextItem &now = text_items[selected_text];
        if (now.x != text_start->x || now.y != text_start->y)
            undo_stack.push(new TextEdit(*this, selected_text, text_start, now, tr("Move stamp"), true));
    }
    if (signature && signature_start && selected_signature >= 0 && selected_signature < signatures.size()) {
        const SignatureItem &now = signatures[selected_signature];
        if (now.x != signature_start->x || now.y != signature_start->y)
            undo_stack.push(
                new SignatureEdit(*this, selected_signature, signature_start, now, tr("Move signature"), true));
    }
}

// The selected stamp, else the selected signature, by `delta` within the
// bounds a drag keeps it in, one step per call. Only a selection on the page
// shown moves: one elsewhere is out of sight.
bool PDFLayoutTest::move_selected(QPointF delta)
{
    if (!document)
        return false;
    if (selected_text >= 0 && selected_text < text_items.size() && text_items[selected_text].page == page_number) {
        TextItem item = text_items[selected_text];
        const QPointF at = stamp_drag_position(QPointF(item.x, item.y) + delta, code_point_count(item.text),
                                               item.size, current_page_size());
        if (at != QPointF(item.x, item.y)) {
            item.x = at.x();
            item.y = at.y();
            undo_stack.push(new TextEdit(*this, selected_text, text_items[selected_text], item, tr("Move stamp")));
        }
        return true;
    }
    if (selected_signature >= 0 && selected_signature < signatures.size()
        && signatures[selected_signature].page == page_number) {
        SignatureItem item = signatures[selected_signature];
        const QPointF at = signature_drag_position(QPointF(item.x, item.y) + delta, QSizeF(item.width, item.height),
                                                   current_page_size());
        if (at != QPointF(item.x, item.y)) {
            item.x = at.x();
            item.y = at.y();
            undo_stack.push(
                new SignatureEdit(*this, selected_signature, signatures[selected_signature], item, tr("Move signature")));
        }
        return true;
    }
    return false;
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
