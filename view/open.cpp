/*
 * Replaces the window's document with one the user picks, and releases it when the window closes.
 * Both paths first settle unsaved work and stop if that returns false. A new document is opened
 * and checked in a local variable before the members change, so a failed open leaves the current
 * one in place.
 */
#include "app/pdf_reader.h"

#include "engine/engine.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QLabel>
#include <QTimer>

namespace {

const char *const refusal = "This test needs a non-password-protected PDF with pages.";

} // namespace

void PDFLayoutTest::open_pdf()
{
    if (!settle_unsaved_work(tr("Save the stamps and signatures before opening another file?")))
        return;
    const QString path =
        prompts->open_file_name(this, tr("Open PDF"), QString(), tr("PDF files (*.pdf)"));
    if (path.isEmpty())
        return;

    std::unique_ptr<engine::Document> opened;
    try {
        opened = engine::Document::open(path);
        if (opened->needs_password() || opened->page_count() == 0)
            throw engine::Error(QString::fromLatin1(refusal));
    } catch (const std::exception &error) {
        opened.reset();
        prompts->warning(this, tr("Cannot open PDF"), QString::fromUtf8(error.what()));
        return;
    }

    document.reset();
    page_raster = {};
    document = std::move(opened);
    current_filename = path;
    page_number = 0;
    text_items = {};
    selected_text = -1;
    signatures = {};
    selected_signature = -1;
    forget_edits();
    stop_search();
    search_matches = {};
    search_index = -1;
    find_status->setText(QString());
    view_mode = ViewMode::width;
    {
        // Blocked so that moving the selector does not set off a mode change while the state is
        // being reset.
        const QSignalBlocker blocker(view_selector);
        view_selector->setCurrentIndex(0);
    }
    zoom = 1.0;
    // Posted, so the first render runs from the event loop after this method has returned.
    QTimer::singleShot(0, this, guard(&PDFLayoutTest::render_page));
}

void PDFLayoutTest::closeEvent(QCloseEvent *event)
{
    if (!settle_unsaved_work(tr("Save the stamps and signatures before closing?"))) {
        event->ignore();
        return;
    }
    document.reset();
    page_raster = {};
    spare_page_image = QImage();
    QMainWindow::closeEvent(event);
}
