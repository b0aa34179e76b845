#include "app/pdf_reader.h"

#include "annotations/annotation_math.h"
#include "engine/engine.h"

#include <QLabel>
#include <QLineEdit>
#include <QSlider>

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
        text_items[selected_text].size = value;
        render_page();
    }
}
