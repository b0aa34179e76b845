#include "app/pdf_reader.h"

void PDFLayoutTest::save_pdf() {}
