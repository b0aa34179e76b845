#pragma once

// The window's style sheets, each meant for one widget (and what it holds).

#include <QString>

namespace style {

QString toolbar();            // the toolbar row and its fourteen widgets
QString toolbar_label();      // zoom_info, page_info
QString find_status();
QString find_input();
QString scroll_area();
QString page_view();
QString side_panel();
QString card(const char *object_name); // the side card named so: controlCard, signatureCard
QString card_heading();       // "Add Text", "Signature"
QString text_input();
QString size_label();         // the size captions and their value labels

// A side-panel button: solid `background` with a `border` in the colour that
// hover turns the background to; `padding_x` is the horizontal padding.
QString side_button(const char *background, const char *border, int padding_x);

} // namespace style
