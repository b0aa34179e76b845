/*
 * Creates the application first, since widgets need it, then runs the window.
 */
#include "app/pdf_reader.h"
#include "app/startup.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    apply_application_icon(app);
    PDFLayoutTest window;
    window.show();
    return app.exec();
}
