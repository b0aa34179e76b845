#pragma once

// Print jobs handed to CUPS as PDF documents, through libcups.

#include <QByteArray>
#include <QPageLayout>
#include <QPageSize>
#include <QPrinter>
#include <QList>
#include <QString>

#include <utility>

using CupsOptions = QList<std::pair<QByteArray, QByteArray>>;

// What the print dialog left chosen on a printer that CUPS options carry.
struct CupsChoices
{
    int copies = 1;
    bool collate = true;
    QPrinter::DuplexMode duplex = QPrinter::DuplexNone;
    QPageLayout::Orientation orientation = QPageLayout::Portrait;
    QPageSize page_size;
    QPrinter::ColorMode color_mode = QPrinter::Color;
};
CupsChoices cups_choices(const QPrinter &printer);

// Those choices as CUPS job options: copies and their collation, sides
// (duplex), orientation, paper size (media), colour mode, and scaling that
// fits each page into the printable area, centred. The page range is not
// among them: the job holds only the chosen pages.
CupsOptions cups_options(const CupsChoices &choices);

// Whether `printer` ("name" or "name/instance") is a CUPS destination whose
// document-format-supported holds application/pdf. False for a name CUPS
// does not know, and when no CUPS server answers.
bool cups_takes_pdf(const QString &printer);

// Sends `pdf` to `printer` as one job of type application/pdf named
// `title`, with `options`. Throws std::runtime_error with CUPS's message
// (cupsLastErrorString) when CUPS refuses the job or its document.
void submit_pdf_job(const QString &printer, const QString &title, const QByteArray &pdf, const CupsOptions &options);
