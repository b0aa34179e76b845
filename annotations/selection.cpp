#include "app/pdf_reader.h"

void PDFLayoutTest::text_mouse_press(QPoint) {}
void PDFLayoutTest::text_mouse_move(QPoint) {}
void PDFLayoutTest::text_mouse_release(QPoint) {}
