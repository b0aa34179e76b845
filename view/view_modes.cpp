#include "app/pdf_reader.h"

#include <QResizeEvent>

void PDFLayoutTest::change_view_mode(int) {}
void PDFLayoutTest::adjust_zoom(double) {}
void PDFLayoutTest::change_page(int) {}

void PDFLayoutTest::resizeEvent(QResizeEvent *event)
{
    QMainWindow::resizeEvent(event);
}
