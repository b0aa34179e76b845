#include "app/pdf_reader.h"

#include "engine/engine.h"

bool PDFLayoutTest::has_unsaved_work() const
{
    // A successful save empties both lists: what they hold is not in any file.
    // Without a document they can no longer be saved, so there is nothing to ask.
    return document && (!text_items.isEmpty() || !signatures.isEmpty());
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
