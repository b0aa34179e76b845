#pragma once

// The program's one window. It owns the open document and the whole viewer
// state as plain public fields; every control is wired straight to one of its
// handler methods, which live in the folder of their subsystem.

#include "app/prompts.h"
#include "app/records.h"

#include <QList>
#include <QMainWindow>
#include <QPointF>
#include <QSizeF>
#include <QString>
#include <QUndoStack>

#include <exception>
#include <memory>
#include <optional>

namespace engine {
class Document;
class Search;
}

class PDFPageLabel;
class QComboBox;
class QFrame;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QSlider;
class QTimer;
class SignatureCanvas;

class PDFLayoutTest : public QMainWindow
{
    Q_OBJECT

public:
    PDFLayoutTest();
    ~PDFLayoutTest() override;

    // Dialogs go through here; tests put a scripted stand-in in its place.
    std::unique_ptr<Prompts> prompts = std::make_unique<Prompts>();

    // Viewer state. Page space: points, origin top-left of the page bounds, y down.
    std::unique_ptr<engine::Document> document;
    QString current_filename;
    int page_number = 0;
    double zoom = 1.0;
    ViewMode view_mode = ViewMode::width;
    QList<TextItem> text_items;
    int selected_text = -1;
    bool dragging_text = false;
    QPointF drag_offset;
    double render_scale = 1.0;
    QList<SignatureItem> signatures;
    int selected_signature = -1;
    bool dragging_signature = false;
    QPointF signature_drag_offset;
    QList<SearchMatch> search_matches;
    int search_index = -1;
    // The Find running off the GUI thread, if any (search/text_search.cpp);
    // the pages the last Find could not search; the number of the newest
    // Find, so that a stopped one's end is ignored.
    std::unique_ptr<engine::Search> search_run;
    // How long Find waits for its search inside the handler: a search that
    // ends by then (a short document, or one searched before) is shown at
    // once; a longer one goes on while the window repaints.
    int search_wait_ms = 60;
    int search_failed_pages = 0;
    quint64 search_serial = 0;
    QTimer *search_progress = nullptr;

    // The undo steps of the stamps and signatures (annotations/edits.h). It
    // is clean exactly when nothing placed is unsaved; edit_generation counts
    // the saves and opens, after which the earlier steps are not undone.
    QUndoStack undo_stack;
    int edit_generation = 0;
    // The selected stamp or signature as it was when a drag or a press on its
    // size slider began: the whole change becomes one step when it ends.
    std::optional<TextItem> text_before;
    std::optional<SignatureItem> signature_before;

    // Wheel rotation over the page area, held with Ctrl, not yet turned into
    // a zoom step (a step is one notch, 120 units).
    int wheel_zoom_rest = 0;

    // The last rasterized page, kept for renders that change only overlays.
    PageRaster page_raster;
    // The page image shown before page_raster's, once nothing shows it: the
    // next page of its size is drawn into its memory.
    QImage spare_page_image;

    // Widgets the handlers use. Owned through Qt's parent-child tree.
    QPushButton *open_button = nullptr;
    QPushButton *save_button = nullptr;
    QPushButton *print_button = nullptr;
    QComboBox *view_selector = nullptr;
    QPushButton *minus_button = nullptr;
    QLabel *zoom_info = nullptr;
    QPushButton *plus_button = nullptr;
    QPushButton *prev_button = nullptr;
    QLabel *page_info = nullptr;
    QPushButton *next_button = nullptr;
    QLineEdit *find_input = nullptr;
    QPushButton *find_button = nullptr;
    QPushButton *find_next_button = nullptr;
    QLabel *find_status = nullptr;
    QScrollArea *scroll = nullptr;
    PDFPageLabel *page_view = nullptr;
    QFrame *side_panel = nullptr;
    QFrame *control_card = nullptr;
    QLineEdit *text_input = nullptr;
    QLabel *text_size_value = nullptr;
    QSlider *text_size = nullptr;
    QPushButton *add_text_button = nullptr;
    QPushButton *delete_text_button = nullptr;
    QFrame *signature_card = nullptr;
    SignatureCanvas *signature_canvas = nullptr;
    QPushButton *clear_signature_button = nullptr;
    QPushButton *add_signature_button = nullptr;
    QLabel *signature_size_value = nullptr;
    QSlider *signature_size = nullptr;
    QPushButton *delete_signature_button = nullptr;

    // app/pdf_reader.cpp
    void update_buttons();

    // app/unsaved_work.cpp
    // Whether stamps or signatures are placed that no save has written yet.
    bool has_unsaved_work() const;
    // Before work would be dropped: asks `question` with Save, Discard and
    // Cancel. True when the caller may go on (nothing unsaved, saved, or
    // discarded); false when the user cancelled or the save did not happen.
    bool settle_unsaved_work(const QString &question);

    // app/shortcuts.cpp: the window's keys, made once by the constructor.
    void make_shortcuts();

    // Wraps a handler for a signal connection or a posted call: an error
    // inside it ends the handler and the program goes on. (Exceptions must
    // not unwind through Qt's event loop.)
    template <typename... Args>
    auto guard(void (PDFLayoutTest::*handler)(Args...))
    {
        return [this, handler](Args... args) {
            try {
                (this->*handler)(args...);
            } catch (const std::exception &) {
            }
        };
    }

    // view/open.cpp
    void open_pdf();
    // view/render.cpp
    void render_page();
    // The current page's size in page space, from the kept raster while it
    // shows that page.
    QSizeF current_page_size() const;
    void center_horizontal_scroll();
    // view/view_modes.cpp
    void change_view_mode(int index);
    void adjust_zoom(double delta);
    void change_page(int delta);
    void fit_width();
    void first_page();
    void last_page();
    void page_down();
    void page_up();
    void wheel_zoom(int angle_delta);

    // search/text_search.cpp
    void clear_search();
    void find_text();
    void find_next();
    void find_previous();
    void step_match(int delta);
    void focus_find();
    void show_match(int index);
    void scroll_to_match(const QRectF &rect);
    void finish_search();
    void show_search_progress();
    void stop_search();
    void cancel_search();

    // annotations/text_stamps.cpp
    void add_text();
    void delete_text();
    void change_text_size(int value);
    // annotations/selection.cpp
    void text_mouse_press(QPoint pos);
    void text_mouse_move(QPoint pos);
    void text_mouse_release(QPoint pos);
    void delete_selected();
    void clear_selection();
    // annotations/signature_placement.cpp
    void draw_signature();
    // Shows `height` on the size slider and its label, leaving the selected
    // signature as it is.
    void show_signature_size(double height);
    void change_signature_size(int value);
    void delete_signature();
    // annotations/edits.cpp: Ctrl+Z; Ctrl+Shift+Z and Ctrl+Y.
    void undo_edit();
    void redo_edit();
    // After a save has written the records into the pages: the stack is
    // clean, and the steps before it are kept but no longer undone.
    void mark_saved();
    // Opening another document: no step of the old one is left.
    void forget_edits();
    // The slider presses and releases that make a resize one step.
    void begin_text_resize();
    void end_text_resize();
    void begin_signature_resize();
    void end_signature_resize();
    // annotations/selection.cpp: the arrow keys on the page area; `delta` in
    // page points. False when nothing on the shown page is selected.
    bool move_selected(QPointF delta);

    // output/save.cpp
    void save_pdf();
    // output/print.cpp
    void print_pdf();

protected:
    // app/shortcuts.cpp: Ctrl+wheel over the page area zooms.
    bool eventFilter(QObject *watched, QEvent *event) override;
    // app/shortcuts.cpp: the page keys that reach the window, unused by the
    // focused widget (a text field keeps Home, End and Delete).
    void keyPressEvent(QKeyEvent *event) override;
    // view/view_modes.cpp
    void resizeEvent(QResizeEvent *event) override;
    // view/open.cpp
    void closeEvent(QCloseEvent *event) override;

private:
    // app/pdf_reader.cpp: the constructor's parts. Each area makes its widgets
    // in the order of the focus chain, under `parent`, and returns its frame.
    QWidget *build_toolbar(QWidget *parent);
    void fit_toolbar_widths(const QHBoxLayout *top);
    QWidget *build_page_area(QWidget *parent);
    QFrame *build_side_panel(QWidget *parent);
    QFrame *build_text_card(QWidget *parent);
    QFrame *build_signature_card(QWidget *parent);
    void connect_controls();
    void set_interface_font();
    void set_accessible_names();
};
