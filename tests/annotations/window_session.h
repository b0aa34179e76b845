#pragma once

// A shown main window with a fixture document opened through the open
// dialog's stand-in, for the stamp, selection and signature tests.

#include "annotations/signature_canvas.h"
#include "app/pdf_reader.h"
#include "support/fake_prompts.h"
#include "support/fixtures.h"
#include "view/page_label.h"

#include <QTemporaryDir>
#include <QTest>

struct WindowSession
{
    QTemporaryDir dir;
    PDFLayoutTest window;
    FakePrompts *fake = new FakePrompts;

    WindowSession()
    {
        window.prompts.reset(fake);
        window.show();
    }

    // Opens a document of `pages` and waits for its first render. False on failure.
    bool open(const QList<fixtures::Page> &pages)
    {
        if (!QTest::qWaitForWindowExposed(&window))
            return false;
        const QString path = dir.filePath(QStringLiteral("stamp-%1.pdf").arg(++opened));
        if (!fixtures::write_file(path, fixtures::make_pdf(pages)))
            return false;
        fake->open_answers << path;
        window.open_pdf();
        if (!window.document)
            return false;
        return QTest::qWaitFor([this] { return window.page_view->has_page(); });
    }

    bool open_letter(int count = 1)
    {
        QList<fixtures::Page> pages;
        for (int i = 0; i < count; ++i)
            pages << fixtures::Page{};
        return open(pages);
    }

    // Shows the current page at a fixed scale, so that page-view pixels are
    // page points × zoom.
    void show_at(double zoom)
    {
        window.view_mode = ViewMode::manual;
        window.zoom = zoom;
        window.render_page();
    }

    void show_page(int index)
    {
        window.page_number = index;
        window.render_page();
    }

    // A left-button press, moves and release on the page view, in its pixels.
    void press(QPoint at) { QTest::mousePress(window.page_view, Qt::LeftButton, {}, at); }
    void move(QPoint to) { QTest::mouseMove(window.page_view, to); }
    void release(QPoint at) { QTest::mouseRelease(window.page_view, Qt::LeftButton, {}, at); }
    void click(QPoint at)
    {
        press(at);
        release(at);
    }

    // A stroke on the signature pad through the window, as the window system
    // delivers it.
    void stroke(QPoint from, QPoint to)
    {
        QWindow *handle = window.windowHandle();
        SignatureCanvas *pad = window.signature_canvas;
        QTest::mousePress(handle, Qt::LeftButton, {}, pad->mapTo(&window, from));
        QTest::mouseMove(handle, pad->mapTo(&window, to));
        QTest::mouseRelease(handle, Qt::LeftButton, {}, pad->mapTo(&window, to));
    }

    TextItem stamp(const QString &text, int size, double x, double y, int page = 0) const
    {
        TextItem item;
        item.page = page;
        item.text = text;
        item.size = size;
        item.x = x;
        item.y = y;
        return item;
    }

    SignatureItem signature(double x, double y, double width, double height, int page = 0,
                            QSize image_size = QSize(240, 120)) const
    {
        SignatureItem item;
        item.page = page;
        item.image = QImage(image_size, QImage::Format_ARGB32);
        item.image.fill(Qt::transparent);
        item.x = x;
        item.y = y;
        item.width = width;
        item.height = height;
        return item;
    }

    int opened = 0;
};
