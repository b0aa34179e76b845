#pragma once

// The arithmetic of saving and printing: file names, the pages a print job
// takes and where a page image goes on the printer's page.

#include <QList>
#include <QPoint>
#include <QString>

#include <utility>

// The last component of `path` without its last "." and what follows it
// ("scan.2024.PDF" → "scan.2024"). Names the print job.
QString document_stem(const QString &path);

// Where "Save PDF" proposes to write: beside `current`, named
// <stem>-edited.pdf ("/a/report.pdf" → "/a/report-edited.pdf").
QString suggested_save_path(const QString &current);

// `path` unchanged when its lower-cased form ends with ".pdf", otherwise with
// ".pdf" appended ("notes.txt" → "notes.txt.pdf", "REPORT.PDF" unchanged).
QString with_pdf_suffix(const QString &path);

enum class PrintChoice { all, ranges, current };

// The 0-based index of the first page to print after page `after` (-1 for
// the first page of the job), or -1 when no page is left: in ascending order,
// each page once, every page; those within the 1-based inclusive `ranges`
// (parts beyond the document dropped); or the page `current`. Printing walks
// the job with it, so that no list of the pages is ever made (a page count
// may be in the millions).
int next_page_to_print(int page_count, PrintChoice choice, const QList<std::pair<int, int>> &ranges, int current,
                       int after);

// The top-left corner, in device pixels from the printable area's corner, of
// an image of iw × ih pixels centred in an area of aw × ah pixels: each offset
// is half the spare room, rounded toward negative infinity.
QPoint centred_origin(double aw, double ah, int iw, int ih);
