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

QList<int> pages_to_print(int page_count, PrintChoice choice, const QList<std::pair<int, int>> &ranges,
                          int current)
{
    QList<int> pages;
    switch (choice) {
    case PrintChoice::all:
        for (int i = 0; i < page_count; ++i)
            pages << i;
        break;
    case PrintChoice::current:
        if (current >= 0 && current < page_count)
            pages << current;
        break;
    case PrintChoice::ranges:
        for (int i = 0; i < page_count; ++i) {
            const int number = i + 1;
            const bool chosen = std::any_of(ranges.begin(), ranges.end(), [number](const std::pair<int, int> &r) {
                return number >= r.first && number <= r.second;
            });
            if (chosen)
                pages << i;
        }
        break;
    }
    return pages;
}

QPoint centred_origin(double aw, double ah, int iw, int ih)
{
    return QPoint(int(std::floor((aw - iw) / 2.0)), int(std::floor((ah - ih) / 2.0)));
}
