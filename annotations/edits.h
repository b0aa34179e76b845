#pragma once

// The undo steps of the stamps and signatures. Each step is one change of one
// record list: a record added, removed, or replaced by its moved or resized
// self. A step belongs to the lists it was made on: saving writes the records
// into the pages and empties the lists, opening another document drops them,
// and either starts a new generation whose steps alone can be undone.

#include "app/records.h"

#include <QUndoCommand>

#include <optional>

class PDFLayoutTest;

class RecordEdit : public QUndoCommand
{
public:
    // The window's edit_generation when the step was made.
    const int generation;

protected:
    RecordEdit(PDFLayoutTest &window, const QString &text);
    PDFLayoutTest &window;
};

// `before` absent: the step adds `after` at `index`; `after` absent: it
// removes the record at `index`; both: it replaces it. `done` says that the
// change has already been made (by a drag or a held slider), so that pushing
// the step does not make it again.
template <typename Record>
class ListEdit final : public RecordEdit
{
public:
    ListEdit(PDFLayoutTest &window, int index, std::optional<Record> before, std::optional<Record> after,
             const QString &text, bool done = false);
    void undo() override;
    void redo() override;

private:
    void apply(const std::optional<Record> &from, const std::optional<Record> &to, bool follow);

    const int index;
    const std::optional<Record> before;
    const std::optional<Record> after;
    const bool done;
    bool pushed = false;
};

using TextEdit = ListEdit<TextItem>;
using SignatureEdit = ListEdit<SignatureItem>;
