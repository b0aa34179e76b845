#include "annotations/edits.h"

#include "annotations/annotation_math.h"
#include "app/pdf_reader.h"
#include "engine/engine.h"

#include <QLabel>
#include <QSignalBlocker>
#include <QSlider>

#include <exception>

namespace {

QList<TextItem> &records(PDFLayoutTest &window, const TextItem *)
{
    return window.text_items;
}

QList<SignatureItem> &records(PDFLayoutTest &window, const SignatureItem *)
{
    return window.signatures;
}

// Selects the stamp at `index`; `alone` also drops the signature's selection.
// Its size goes onto the slider without resizing it again.
void select(PDFLayoutTest &window, int index, const TextItem &item, bool alone)
{
    window.selected_text = index;
    if (alone)
        window.selected_signature = -1;
    const QSignalBlocker blocker(window.text_size);
    window.text_size->setValue(item.size);
    window.text_size_value->setText(QString::number(item.size));
}

// A signature is always selected alone, as placing it or a press on it does.
void select(PDFLayoutTest &window, int index, const SignatureItem &item, bool)
{
    window.selected_signature = index;
    window.selected_text = -1;
    window.show_signature_size(item.height);
}

void unselect(PDFLayoutTest &window, const TextItem *)
{
    window.selected_text = -1;
}

void unselect(PDFLayoutTest &window, const SignatureItem *)
{
    window.selected_signature = -1;
}

} // namespace

RecordEdit::RecordEdit(PDFLayoutTest &window, const QString &text)
    : QUndoCommand(text), generation(window.edit_generation), window(window)
{
}

template <typename Record>
ListEdit<Record>::ListEdit(PDFLayoutTest &window, int index, std::optional<Record> before,
                           std::optional<Record> after, const QString &text, bool done)
    : RecordEdit(window, text), index(index), before(std::move(before)), after(std::move(after)), done(done)
{
}

template <typename Record>
void ListEdit<Record>::undo()
{
    apply(after, before, true);
}

template <typename Record>
void ListEdit<Record>::redo()
{
    const bool first = !pushed;
    pushed = true;
    if (first && done)
        return;
    // Pushed, the step acts where the user is; undone and redone, it goes to
    // its record's page.
    apply(before, after, !first);
}

// Pushed (`follow` false), the step is its handler's own change: an added
// record is selected, a removed one unselected, and a change leaves the
// selection and the sliders as the user set them. Undone
// or redone (`follow`), it shows where it happened: the record it leaves is
// selected alone, with its size on its slider, and its page comes into view.
template <typename Record>
void ListEdit<Record>::apply(const std::optional<Record> &from, const std::optional<Record> &to, bool follow)
{
    constexpr const Record *kind = nullptr;
    QList<Record> &list = records(window, kind);
    // The window refuses steps of another generation, so the index is one of
    // the list's own; the checks keep a stray step from reaching past it.
    if (from ? index >= list.size() : index > list.size())
        return;
    if (!from)
        list.insert(index, *to);
    else if (!to)
        list.removeAt(index);
    else
        list[index] = *to;

    if (!to)
        unselect(window, kind);
    else if (follow || !from)
        select(window, index, *to, follow);
    if (follow)
        window.page_number = (to ? to : from)->page;

    // The lists have changed, and the stack records that whatever the render
    // does; a render that fails shows its failure as every render does.
    try {
        window.render_page();
    } catch (const std::exception &) {
    }
}

template class ListEdit<TextItem>;
template class ListEdit<SignatureItem>;

// Steps of an earlier generation (before the last save or open) act on
// records that are now page content or gone: they are kept, but not undone.
// Nothing is undone while a drag or a held slider is changing a record.
namespace {

bool may_step(const PDFLayoutTest &window, int position)
{
    if (!window.document || window.dragging_text || window.dragging_signature || window.text_size->isSliderDown()
        || window.signature_size->isSliderDown())
        return false;
    if (position < 0 || position >= window.undo_stack.count())
        return false;
    const auto *edit = dynamic_cast<const RecordEdit *>(window.undo_stack.command(position));
    return edit && edit->generation == window.edit_generation;
}

} // namespace

void PDFLayoutTest::undo_edit()
{
    if (may_step(*this, undo_stack.index() - 1))
        undo_stack.undo();
}

void PDFLayoutTest::redo_edit()
{
    if (may_step(*this, undo_stack.index()))
        undo_stack.redo();
}

void PDFLayoutTest::mark_saved()
{
    ++edit_generation;
    undo_stack.setClean();
}

void PDFLayoutTest::forget_edits()
{
    ++edit_generation;
    undo_stack.clear();
    text_before.reset();
    signature_before.reset();
}
