#pragma once

// The records of the viewer state. Page space throughout: PDF points, origin at
// the top-left corner of the page's bounds, y growing downward.

#include <QImage>
#include <QRectF>
#include <QString>

enum class ViewMode { width, page, manual };

// One text stamp. (x, y) is the left end of the text's baseline.
struct TextItem
{
    int page = 0;
    QString text;
    int size = 16;
    double x = 0;
    double y = 0;
};

// One placed signature: its own image drawn stretched into (x, y, width, height).
struct SignatureItem
{
    int page = 0;
    QImage image;
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
};

// One hit of the last search.
struct SearchMatch
{
    int page_index = 0;
    QRectF rect;
};
