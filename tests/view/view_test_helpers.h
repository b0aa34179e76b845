#pragma once

// Helpers shared by the view tests: a shown main window with scripted dialogs,
// fixture files in a temporary directory, and waiting for posted renders.

#include "app/pdf_reader.h"
#include "support/fake_prompts.h"
#include "support/fixtures.h"
#include "view/page_label.h"

#include <QCoreApplication>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

namespace view_test {

// Runs what is posted (renders, centring, the scroll area's bar updates) until
// nothing is left.
inline void settle()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

// Changes with every completed render.
inline qint64 pixmap_key(const PDFLayoutTest &window)
{
    return qint64(window.page_view->show_count());
}

inline QImage shown_image(const PDFLayoutTest &window)
{
    return window.page_view->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// The size of the page area's viewport minus the 4 pixels the fit leaves.
inline int available_width(const PDFLayoutTest &window)
{
    return std::max(1, window.scroll->viewport()->width() - 4);
}

inline int available_height(const PDFLayoutTest &window)
{
    return std::max(1, window.scroll->viewport()->height() - 4);
}

inline fixtures::Page blank_page(double width, double height)
{
    fixtures::Page page;
    page.width = width;
    page.height = height;
    return page;
}

// Rewrites the cross-reference table of a file made by fixtures::make_pdf
// after its objects have been edited in place (their offsets moved).
inline QByteArray with_fresh_xref(const QByteArray &pdf)
{
    const qsizetype xref_at = pdf.lastIndexOf("\nxref\n") + 1;
    QByteArray out = pdf.left(xref_at);
    QList<qsizetype> offsets;
    const QRegularExpression object_start(QStringLiteral("(?:^|\\n)(\\d+) 0 obj\\n"));
    const QString text = QString::fromLatin1(out);
    for (auto it = object_start.globalMatch(text); it.hasNext();) {
        const auto match = it.next();
        offsets << match.capturedStart(1);
    }
    out += "xref\n0 " + QByteArray::number(offsets.size() + 1) + "\n0000000000 65535 f \n";
    for (qsizetype offset : offsets)
        out += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    out += "trailer\n<< /Size " + QByteArray::number(offsets.size() + 1) + " /Root 1 0 R >>\nstartxref\n"
           + QByteArray::number(xref_at) + "\n%%EOF\n";
    return out;
}

// Adds `entries` (e.g. "/CropBox [0 0 10 10]") to every page dictionary.
inline QByteArray with_page_entries(const QByteArray &pdf, const QByteArray &entries)
{
    QByteArray edited = pdf;
    edited.replace("<< /Type /Page /Parent", "<< /Type /Page " + entries + " /Parent");
    return with_fresh_xref(edited);
}

// A main window on the offscreen platform, shown so its layout is real, with
// its dialogs answered by a FakePrompts and its files in a temporary directory.
struct Harness
{
    PDFLayoutTest window;
    FakePrompts *prompts = new FakePrompts;
    QTemporaryDir dir;
    bool exposed = false;

    Harness()
    {
        window.prompts.reset(prompts);
        window.show();
        exposed = QTest::qWaitForWindowExposed(&window);
        settle();
    }

    QString path(const QString &name) const { return dir.filePath(name); }

    QString write(const QString &name, const QByteArray &bytes) const
    {
        const QString file = path(name);
        return fixtures::write_file(file, bytes) ? file : QString();
    }

    QString write_pages(const QString &name, const QList<fixtures::Page> &pages) const
    {
        return write(name, fixtures::make_pdf(pages));
    }

    // Opens `file` through the "Open PDF" dialog and waits for the posted first
    // render. False if the open was refused or nothing was drawn.
    bool open(const QString &file)
    {
        if (!exposed)
            return false;
        const qint64 before = pixmap_key(window);
        prompts->open_answers << file;
        window.open_pdf();
        if (!window.document)
            return false;
        const bool drawn = QTest::qWaitFor([&] { return pixmap_key(window) != before; }, 5000);
        settle();
        return drawn;
    }

    // Sets the window's height so that the page area's available height is a
    // multiple of `multiple` (to make fitted scales exact ties).
    bool make_available_height_multiple_of(int multiple)
    {
        for (int attempt = 0; attempt < 3; ++attempt) {
            const int rest = available_height(window) % multiple;
            if (rest == 0)
                return true;
            window.resize(window.width(), window.height() + multiple - rest);
            settle();
        }
        return available_height(window) % multiple == 0;
    }
};

// Runs qpdf with `arguments`; true if it wrote its output (exit 0, or 3 for
// warnings).
inline bool run_qpdf(const QStringList &arguments)
{
    QProcess qpdf;
    qpdf.start(QStringLiteral("qpdf"), arguments);
    if (!qpdf.waitForFinished(30000))
        return false;
    return qpdf.exitStatus() == QProcess::NormalExit && (qpdf.exitCode() == 0 || qpdf.exitCode() == 3);
}

} // namespace view_test
