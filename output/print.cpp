#include "app/pdf_reader.h"

void PDFLayoutTest::print_pdf() {}
