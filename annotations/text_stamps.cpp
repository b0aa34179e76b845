#include "app/pdf_reader.h"

#include "annotations/annotation_math.h"
#include "engine/engine.h"
#include "engine/stamp_layout.h"
#include "view/overlays.h"

#include <QLabel>
#include <QLineEdit>
#include <QSlider>

#include <exception>
#include <memory>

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
    text_items.append(item);
    selected_text = int(text_items.size()) - 1;

    render_page();
}

void PDFLayoutTest::delete_text()
{
    if (selected_text >= 0 && selected_text < text_items.size())
        text_items.removeAt(selected_text);
    selected_text = -1;
    if (document)
        render_page();
}

void PDFLayoutTest::change_text_size(int value)
{
    text_size_value->setText(QString::number(value));
    if (selected_text >= 0 && selected_text < text_items.size()) {
        TextItem &item = text_items[selected_text];
        item.size = value;
        item.layout = kept_layout(item);
        render_page();
    }
}
