#pragma once

// Independent readers for the output tests: poppler's command-line tools and
// qpdf, run as child processes, so that saved and printed files are judged by
// another PDF implementation than the one that wrote them.

#include <QColor>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QRectF>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace poppler {

struct Result
{
    int exit_code = -1;
    QByteArray out;
    QByteArray err;
};

inline Result run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    Result result;
    if (!process.waitForFinished(60000))
        return result;
    result.exit_code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

struct Word
{
    int page = 0;  // 1-based
    QString text;
    QRectF box;    // points, origin top-left of the page as shown
};

// Every word pdftotext -bbox reports, in reading order.
inline QList<Word> words(const QString &pdf)
{
    const Result result = run(QStringLiteral("pdftotext"), {QStringLiteral("-bbox"), pdf, QStringLiteral("-")});
    QList<Word> found;
    int page = 0;
    static const QRegularExpression page_tag(QStringLiteral("<page "));
    static const QRegularExpression word_tag(
        QStringLiteral("<word xMin=\"([-0-9.]+)\" yMin=\"([-0-9.]+)\" xMax=\"([-0-9.]+)\" yMax=\"([-0-9.]+)\">(.*)</word>"));
    for (const QString &line : QString::fromUtf8(result.out).split(QLatin1Char('\n'))) {
        if (page_tag.match(line).hasMatch()) {
            ++page;
            continue;
        }
        const QRegularExpressionMatch m = word_tag.match(line);
        if (!m.hasMatch())
            continue;
        QString text = m.captured(5);
        text.replace(QStringLiteral("&lt;"), QStringLiteral("<"))
            .replace(QStringLiteral("&gt;"), QStringLiteral(">"))
            .replace(QStringLiteral("&quot;"), QStringLiteral("\""))
            .replace(QStringLiteral("&amp;"), QStringLiteral("&"));
        found << Word{page, text,
                      QRectF(QPointF(m.captured(1).toDouble(), m.captured(2).toDouble()),
                             QPointF(m.captured(3).toDouble(), m.captured(4).toDouble()))};
    }
    return found;
}

inline QList<Word> words_matching(const QString &pdf, const QString &text)
{
    QList<Word> out;
    for (const Word &word : words(pdf))
        if (word.text == text)
            out << word;
    return out;
}

// The plain text of one page (1-based).
inline QString page_text(const QString &pdf, int page)
{
    const Result result = run(QStringLiteral("pdftotext"), {QStringLiteral("-f"), QString::number(page),
                                                            QStringLiteral("-l"), QString::number(page), pdf,
                                                            QStringLiteral("-")});
    return QString::fromUtf8(result.out);
}

inline int page_count(const QString &pdf)
{
    const Result result = run(QStringLiteral("pdfinfo"), {pdf});
    static const QRegularExpression pages(QStringLiteral("^Pages:\\s+(\\d+)"), QRegularExpression::MultilineOption);
    const QRegularExpressionMatch m = pages.match(QString::fromUtf8(result.out));
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

inline QString info_field(const QString &pdf, const QString &field)
{
    const Result result = run(QStringLiteral("pdfinfo"), {pdf});
    const QRegularExpression line(QStringLiteral("^%1:\\s+(.*)$").arg(field), QRegularExpression::MultilineOption);
    const QRegularExpressionMatch m = line.match(QString::fromUtf8(result.out));
    return m.hasMatch() ? m.captured(1).trimmed() : QString();
}

// Page `page` (1-based) rendered by pdftoppm at `dpi`.
inline QImage render(const QString &pdf, int page, int dpi)
{
    QTemporaryDir dir;
    const QString stem = dir.filePath(QStringLiteral("page"));
    run(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QString::number(dpi), QStringLiteral("-f"),
                                     QString::number(page), QStringLiteral("-l"), QString::number(page),
                                     QStringLiteral("-png"), QStringLiteral("-singlefile"), pdf, stem});
    return QImage(stem + QStringLiteral(".png")).convertToFormat(QImage::Format_RGB32);
}

// qpdf --check: 0 when the file has neither errors nor warnings.
inline int qpdf_check(const QString &pdf)
{
    return run(QStringLiteral("qpdf"), {QStringLiteral("--check"), pdf}).exit_code;
}

// How many objects qpdf finds inside object streams of `pdf`.
inline int compressed_objects(const QString &pdf)
{
    const Result r = run(QStringLiteral("qpdf"), {QStringLiteral("--show-xref"), pdf});
    static const QRegularExpression entry(QStringLiteral("^\\d+/\\d+: compressed;"), QRegularExpression::MultilineOption);
    return int(QString::fromUtf8(r.out).count(entry));
}

// The lines of pdfimages -list after its two header lines.
inline QStringList image_list(const QString &pdf)
{
    const Result result = run(QStringLiteral("pdfimages"), {QStringLiteral("-list"), pdf});
    QStringList lines = QString::fromUtf8(result.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    return lines.mid(2);
}

// The mean brightness (0 dark to 255 white) of `rect` in `image`.
inline double mean_gray(const QImage &image, const QRect &rect)
{
    const QRect area = rect.intersected(image.rect());
    if (area.isEmpty())
        return -1;
    double sum = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            sum += qGray(image.pixel(x, y));
    return sum / (double(area.width()) * area.height());
}

inline int count_pixels(const QImage &image, const QRect &rect, bool (*test)(QRgb))
{
    const QRect area = rect.intersected(image.rect());
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            count += test(image.pixel(x, y)) ? 1 : 0;
    return count;
}

// The bounding box of the pixels that are not white.
inline QRect ink_box(const QImage &image)
{
    int left = image.width(), top = image.height(), right = -1, bottom = -1;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            if (qRed(p) > 245 && qGreen(p) > 245 && qBlue(p) > 245)
                continue;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    return right < 0 ? QRect() : QRect(QPoint(left, top), QPoint(right, bottom));
}

} // namespace poppler

namespace ink {

// A signature as the pad makes it: ARGB32, transparent but for the ink. Here
// the ink is an opaque band through the middle third of the height, in
// `colour`, across the whole width.
inline QImage band_signature(int width, int height, const QColor &colour = Qt::black)
{
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.fillRect(QRect(0, height / 3, width, height / 3), colour);
    return image;
}

} // namespace ink
