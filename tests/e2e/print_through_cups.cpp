// Prints a two-page document with a stamp on its second page through the
// window's "Print PDF" handler to the printer named on the command line, as
// a user who picked that printer (at 150 dpi) in the print dialog would.
// Usage: print_through_cups WORK_DIR PRINTER JOB_STEM
// Exit status 0 once the job has been handed to the printing system.

#include "app/pdf_reader.h"
#include "support/fake_prompts.h"
#include "support/fixtures.h"

#include <QApplication>
#include <QDir>
#include <QPrinter>
#include <QPrinterInfo>

#include <cstdio>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s WORK_DIR PRINTER JOB_STEM\n", argv[0]);
        return 2;
    }
    const QString printer_name = QString::fromLocal8Bit(argv[2]);
    const QString pdf = QDir(QString::fromLocal8Bit(argv[1])).filePath(QString::fromLocal8Bit(argv[3]) + ".pdf");

    if (!QPrinterInfo::availablePrinterNames().contains(printer_name)) {
        std::fprintf(stderr, "printer %s is not visible through Qt\n", qPrintable(printer_name));
        return 3;
    }

    // Page 1 grey all over, page 2 white with a stamp.
    fixtures::Page grey;
    grey.raw_content = "0.5 g 0 0 612 792 re f";
    if (!fixtures::write_file(pdf, fixtures::make_pdf({grey, fixtures::Page{}})))
        return 4;

    PDFLayoutTest window;
    auto *fake = new FakePrompts;
    window.prompts.reset(fake);
    fake->open_answers << pdf;
    window.open_pdf();
    if (!window.document) {
        std::fprintf(stderr, "cannot open %s\n", qPrintable(pdf));
        return 4;
    }
    window.text_items.append(TextItem{1, QStringLiteral("Printed through CUPS"), 36, 72, 300});

    fake->prepare_printer = [&](QPrinter *printer) {
        printer->setPrinterName(printer_name);
        printer->setResolution(150);
    };
    window.print_pdf();
    for (const FakePrompts::Call &call : fake->calls_of(QStringLiteral("warning"))) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(call.caption), qPrintable(call.text));
        return 5;
    }
    std::printf("job %s sent to %s\n", argv[3], argv[2]);
    return 0;
}
