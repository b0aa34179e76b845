#include "app/pdf_reader.h"

void PDFLayoutTest::draw_signature() {}
void PDFLayoutTest::change_signature_size(int) {}
void PDFLayoutTest::delete_signature() {}
