#include "app/pdf_reader.h"

void PDFLayoutTest::add_text() {}
void PDFLayoutTest::delete_text() {}
void PDFLayoutTest::change_text_size(int) {}
