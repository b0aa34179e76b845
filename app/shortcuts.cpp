#include "app/pdf_reader.h"

#include <QKeyEvent>
#include <QKeySequence>
#include <QScrollArea>
#include <QShortcut>
#include <QWheelEvent>

#include <exception>

// Keys with a modifier, and F3, are shortcuts of the whole window: they work
// whichever widget has the focus, since no widget of the window uses them.
// Those that need a document do nothing without one, as their handlers return.
void PDFLayoutTest::make_shortcuts()
{
    const auto add = [this](QKeyCombination keys, auto handler) {
        auto *shortcut = new QShortcut(QKeySequence(keys), this);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, handler);
    };
    add(Qt::CTRL | Qt::Key_O, guard(&PDFLayoutTest::open_pdf));
    add(Qt::CTRL | Qt::Key_S, guard(&PDFLayoutTest::save_pdf));
    add(Qt::CTRL | Qt::Key_P, guard(&PDFLayoutTest::print_pdf));
    add(Qt::CTRL | Qt::Key_F, guard(&PDFLayoutTest::focus_find));
    add(QKeyCombination(Qt::Key_F3), guard(&PDFLayoutTest::find_next));
    add(Qt::SHIFT | Qt::Key_F3, guard(&PDFLayoutTest::find_previous));
    const auto zoom_in = [this] { guard(&PDFLayoutTest::adjust_zoom)(0.25); };
    const auto zoom_out = [this] { guard(&PDFLayoutTest::adjust_zoom)(-0.25); };
    add(Qt::CTRL | Qt::Key_Plus, zoom_in);
    add(Qt::CTRL | Qt::Key_Equal, zoom_in);  // the plus key without Shift
    add(Qt::CTRL | Qt::Key_Minus, zoom_out);
    add(Qt::CTRL | Qt::Key_0, guard(&PDFLayoutTest::fit_width));
    // In a text field these keys undo and redo its typing instead: the field
    // takes them before the window's shortcuts.
    add(Qt::CTRL | Qt::Key_Z, guard(&PDFLayoutTest::undo_edit));
    add(Qt::CTRL | Qt::SHIFT | Qt::Key_Z, guard(&PDFLayoutTest::redo_edit));
    add(Qt::CTRL | Qt::Key_Y, guard(&PDFLayoutTest::redo_edit));

    // The page area takes PageUp and PageDown for its own scrolling; they go
    // to the window's handlers, which scroll and go on to the next page.
    scroll->installEventFilter(this);
    scroll->viewport()->installEventFilter(this);
}

bool PDFLayoutTest::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == scroll && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        // The arrows move the selected stamp or signature by a point, with
        // Shift by ten; with nothing selected on the page they scroll it.
        const Qt::KeyboardModifiers arrow_modifiers = key->modifiers() & ~Qt::KeypadModifier;
        if (arrow_modifiers == Qt::NoModifier || arrow_modifiers == Qt::ShiftModifier) {
            const double step = arrow_modifiers == Qt::ShiftModifier ? 10 : 1;
            QPointF delta;
            switch (key->key()) {
            case Qt::Key_Left: delta = {-step, 0}; break;
            case Qt::Key_Right: delta = {step, 0}; break;
            case Qt::Key_Up: delta = {0, -step}; break;
            case Qt::Key_Down: delta = {0, step}; break;
            default: break;
            }
            if (!delta.isNull()) {
                bool moved = false;
                try {
                    moved = move_selected(delta);
                } catch (const std::exception &) {
                    moved = true;  // the step's render failed; the key was used
                }
                if (moved)
                    return true;
            }
        }
        if (key->modifiers() == Qt::NoModifier
            && (key->key() == Qt::Key_PageDown || key->key() == Qt::Key_PageUp)) {
            if (key->key() == Qt::Key_PageDown)
                guard(&PDFLayoutTest::page_down)();
            else
                guard(&PDFLayoutTest::page_up)();
            return true;
        }
    }
    if (watched == scroll->viewport() && event->type() == QEvent::Wheel) {
        const auto *wheel = static_cast<QWheelEvent *>(event);
        if (wheel->modifiers() & Qt::ControlModifier) {
            guard(&PDFLayoutTest::wheel_zoom)(wheel->angleDelta().y());
            return true;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void PDFLayoutTest::keyPressEvent(QKeyEvent *event)
{
    if (event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier) {
        switch (event->key()) {
        case Qt::Key_PageDown:
            guard(&PDFLayoutTest::page_down)();
            return;
        case Qt::Key_PageUp:
            guard(&PDFLayoutTest::page_up)();
            return;
        case Qt::Key_Home:
            guard(&PDFLayoutTest::first_page)();
            return;
        case Qt::Key_End:
            guard(&PDFLayoutTest::last_page)();
            return;
        case Qt::Key_Delete:
            guard(&PDFLayoutTest::delete_selected)();
            return;
        case Qt::Key_Escape:
            // Wherever the focus is, a running Find is stopped and the
            // selection cleared.
            if (search_run)
                guard(&PDFLayoutTest::cancel_search)();
            guard(&PDFLayoutTest::clear_selection)();
            return;
        default:
            break;
        }
    }
    QMainWindow::keyPressEvent(event);
}
