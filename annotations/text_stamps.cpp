#include "app/pdf_reader.h"

#include "annotations/annotation_math.h"
#include "annotations/edits.h"
#include "engine/engine.h"
#include "engine/stamp_layout.h"
#include "view/overlays.h"

#include <QLabel>
#include <QLineEdit>
#include <QSlider>

#include <exception>
#include <memory>
#include <utility>

namespace {

// The layout `item` keeps, made now for its text and size; none when it
// cannot be made (the view then lays the stamp out itself where it draws it).
std::shared_ptr<const engine::StampLayout> kept_layout(const TextItem &item)
{
    try {
        return stamp_layout(item);
    } catch (const std::exception &) {
        return nullptr;
    }
}

} // namespace

void PDFLayoutTest::add_text()
{
    if (!document)
        return;

    // Control characters are dropped here, a pasted line break becomes a
    // space: a stamp holds only text that can be drawn and saved.
    const QString text = stamp_text(text_input->text());
    if (text.isEmpty()) {
        text_input->setFocus();
        return;
    }

    const int size = text_size->value();
    const QSizeF page = current_page_size();

    TextItem item;
    item.page = page_number;
    item.text = text;
    item.size = size;
    item.layout = kept_layout(item);
    item.x = stamp_start_x(code_point_count(text), size, page.width());
    item.y = page.height() / 2;
    // Appended, selected and drawn by the step.
    undo_stack.push(new TextEdit(*this, int(text_items.size()), std::nullopt, item, tr("Add Text")));
}

void PDFLayoutTest::delete_text()
{
    if (selected_text >= 0 && selected_text < text_items.size()) {
        undo_stack.push(new TextEdit(*this, selected_text, text_items[selected_text], std::nullopt, tr("Delete Selected")));
        return;
    }
    selected_text = -1;
    if (document)
        render_page();
}

// While the slider is held, the stamp follows it; the release makes the
// whole resize one step (end_text_resize). A key or a click beside the
// handle is a step of its own.
void PDFLayoutTest::change_text_size(int value)
{
    text_size_value->setText(QString::number(value));
    if (selected_text < 0 || selected_text >= text_items.size())
        return;
    TextItem item = text_items[selected_text];
    item.size = value;
    item.layout = kept_layout(item);
    if (text_size->isSliderDown() || !document) {
        text_items[selected_text] = item;
        if (document)
            render_page();
        return;
    }
    undo_stack.push(new TextEdit(*this, selected_text, text_items[selected_text], item, tr("Text size")));
}

void PDFLayoutTest::begin_text_resize()
{
    text_before.reset();
    if (document && selected_text >= 0 && selected_text < text_items.size())
        text_before = text_items[selected_text];
}

void PDFLayoutTest::end_text_resize()
{
    const std::optional<TextItem> before = std::exchange(text_before, std::nullopt);
    if (!before || !document || selected_text < 0 || selected_text >= text_items.size())
        return;
    const TextItem &now = text_items[selected_text];
    if (now.size != before->size)
        undo_stack.push(new TextEdit(*this, selected_text, before, now, tr("Text size"), true));
}
