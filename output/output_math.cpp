/*
 * Pure calculations on paths, page indices and pixel offsets; they keep no state, so a print loop
 * must pass back the last index it received.
 */
#include "output/output_math.h"

#include <QFileInfo>

#include <algorithm>
#include <cmath>

QString document_stem(const QString &path)
{
    return QFileInfo(path).completeBaseName();
}

QString suggested_save_path(const QString &current)
{
    const QFileInfo info(current);
    return info.absolutePath() + QLatin1Char('/') + info.completeBaseName() + QStringLiteral("-edited.pdf");
}

QString with_pdf_suffix(const QString &path)
{
    if (path.toLower().endsWith(QStringLiteral(".pdf")))
        return path;
    return path + QStringLiteral(".pdf");
}

int next_page_to_print(int page_count, PrintChoice choice, const QList<std::pair<int, int>> &ranges, int current,
                       int after)
{
    // Widened to 64 bits so that adding one to the largest int cannot overflow.
    const qint64 first = qint64(std::max(after, -1)) + 1;  // the first index that may come next
    switch (choice) {
    case PrintChoice::all:
        return first < page_count ? int(first) : -1;
    case PrintChoice::current:
        return current >= first && current < page_count ? current : -1;
    case PrintChoice::ranges: {
        qint64 next = -1;
        for (const std::pair<int, int> &range : ranges) {
            // 1-based page numbers to 0-based indices, cut to the document.
            const qint64 from = std::max(qint64(range.first) - 1, first);
            const qint64 to = std::min(qint64(range.second) - 1, qint64(page_count) - 1);
            // Keeps the lowest candidate, so ranges may be unsorted or overlap. With ranges 3-5
            // and 1-2 and after = 1, first is 2: the first range offers index 2, the second is
            // empty (2 > 1), and 2 is returned.
            if (from <= to && (next < 0 || from < next))
                next = from;
        }
        return int(next);
    }
    }
    return -1;
}

QPoint centred_origin(double aw, double ah, int iw, int ih)
{
    // An image 103 wide in an area of 100 gives -1.5, floored to -2; a bare cast would give -1.
    return QPoint(int(std::floor((aw - iw) / 2.0)), int(std::floor((ah - ih) / 2.0)));
}
