#pragma once

// A shown main window with a fixture document opened through the dialog
// stand-in, for the saving and printing tests.

#include "app/pdf_reader.h"
#include "poppler.h"
#include "support/fake_prompts.h"
#include "support/fixtures.h"
#include "view/page_label.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

struct Session
{
    QTemporaryDir dir;
    PDFLayoutTest window;
    FakePrompts *fake = new FakePrompts;

    Session()
    {
        window.prompts.reset(fake);
        window.show();
    }

    QString path(const QString &name) const { return dir.filePath(name); }

    // Writes `pdf` as `name` in the session's directory (or at `path` when
    // absolute), opens it through the open dialog and waits for the render.
    bool open(const QByteArray &pdf, const QString &name = QStringLiteral("report.pdf"),
              const QString &open_as = QString())
    {
        const QString file = QDir::isAbsolutePath(name) ? name : path(name);
        if (!QTest::qWaitForWindowExposed(&window) || !fixtures::write_file(file, pdf))
            return false;
        fake->open_answers << (open_as.isEmpty() ? file : open_as);
        window.open_pdf();
        return window.document && QTest::qWaitFor([this] { return window.page_view->has_page(); });
    }

    void stamp(int page, const QString &text, double x = 100, double y = 200, int size = 18)
    {
        window.text_items.append(TextItem{page, text, size, x, y});
    }

    void sign(int page, const QRectF &rect, const QColor &colour = Qt::black)
    {
        window.signatures.append(SignatureItem{page, ink::band_signature(int(rect.width()), int(rect.height()), colour),
                                               rect.x(), rect.y(), rect.width(), rect.height()});
    }

    // Answers the save dialog with `answer` and runs the handler.
    void save_as(const QString &answer)
    {
        fake->save_answers << answer;
        window.save_pdf();
    }

    QList<FakePrompts::Call> warnings() const { return fake->calls_of(QStringLiteral("warning")); }
};

