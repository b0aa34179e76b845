#pragma once

// Small PDF files made on the spot for the tests. Positions are in page space
// (points, origin at the top-left of the media box, y down) unless a page sets
// its own content.

#include <QByteArray>
#include <QList>
#include <QRectF>
#include <QString>

namespace fixtures {

struct Text
{
    double x = 72;        // left end of the baseline
    double y = 72;        // baseline
    double size = 12;
    QString text;         // Latin-1 only, drawn in Helvetica
};

struct Page
{
    double width = 612;
    double height = 792;
    QList<Text> texts;
    // When set, the media box; width and height are then taken from it.
    QRectF media_box;
    int rotate = 0;
    // Raw content drawn before the texts, in the page's own PDF coordinates.
    QByteArray raw_content;
};

QByteArray make_pdf(const QList<Page> &pages);

// A PDF file of `objects`, numbered from 1 in list order, with a classic
// cross-reference table; object 1 is the catalog.
QByteArray assemble(const QList<QByteArray> &objects, const QByteArray &version = "1.4");

// `count` pages of width × height, each with "Page N" near its top.
QByteArray make_numbered_pdf(int count, double width = 612, double height = 792);

// Writes bytes to `path`; fails the test on error (returns false).
bool write_file(const QString &path, const QByteArray &bytes);

} // namespace fixtures
