#include "app/pdf_reader.h"

#include "engine/engine.h"

bool PDFLayoutTest::has_unsaved_work() const
{
    // Every change of the stamps and signatures is a step on the stack, and a
    // successful save (which empties both lists) or an opening marks it clean:
    // the placed work is unsaved exactly when the stack is not clean. At a
    // clean point the lists are empty; records in them all the same came in
    // past the stack, and are not dropped without a question either. Without
    // a document nothing can be saved, so there is nothing to ask.
    return document && (!undo_stack.isClean() || !text_items.isEmpty() || !signatures.isEmpty());
}

bool PDFLayoutTest::settle_unsaved_work(const QString &question)
{
    if (!has_unsaved_work())
        return true;
    switch (prompts->ask_unsaved(this, tr("Unsaved changes"), question)) {
    case Prompts::UnsavedAnswer::discard:
        return true;
    case Prompts::UnsavedAnswer::save:
        // A cancelled or failed save keeps the stamps and signatures.
        save_pdf();
        return !has_unsaved_work();
    case Prompts::UnsavedAnswer::cancel:
        break;
    }
    return false;
}
