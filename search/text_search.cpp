#include "app/pdf_reader.h"

void PDFLayoutTest::clear_search() {}
void PDFLayoutTest::find_text() {}
void PDFLayoutTest::find_next() {}
void PDFLayoutTest::scroll_to_match(const QRectF &) {}
