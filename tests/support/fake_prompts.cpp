/*
 * The dialog methods open no window: they append a Call to one shared log, and those that ask a
 * question then take the front entry of their own answer queue or a fixed fallback when it is
 * empty. The print dialog differs in answering from a flag that is not used up. A test fills the
 * queues before it drives the window and reads the log afterwards, whole or through calls_of.
 */
#include "support/fake_prompts.h"

QString FakePrompts::open_file_name(QWidget *parent, const QString &caption, const QString &directory,
                                    const QString &filter)
{
    calls << Call{QStringLiteral("open"), parent, caption, directory, filter};
    // takeFirst must not run on an empty list, hence the check first; the null string is also what
    // QFileDialog gives on cancel.
    return open_answers.isEmpty() ? QString() : open_answers.takeFirst();
}

QString FakePrompts::save_file_name(QWidget *parent, const QString &caption, const QString &directory,
                                    const QString &filter)
{
    calls << Call{QStringLiteral("save"), parent, caption, directory, filter};
    return save_answers.isEmpty() ? QString() : save_answers.takeFirst();
}

bool FakePrompts::confirm_replace(QWidget *parent, const QString &title, const QString &path)
{
    calls << Call{QStringLiteral("replace"), parent, title, path, {}};
    // The short circuit guards takeFirst: queued {true, false} answers true, false, then false
    // from there on.
    return !replace_answers.isEmpty() && replace_answers.takeFirst();
}

Prompts::UnsavedAnswer FakePrompts::ask_unsaved(QWidget *parent, const QString &title, const QString &text)
{
    calls << Call{QStringLiteral("unsaved"), parent, title, text, {}};
    return unsaved_answers.isEmpty() ? UnsavedAnswer::discard : unsaved_answers.takeFirst();
}

bool FakePrompts::confirm_save_anyway(QWidget *parent, const QString &title, const QString &text)
{
    calls << Call{QStringLiteral("save anyway"), parent, title, text, {}};
    return !save_anyway_answers.isEmpty() && save_anyway_answers.takeFirst();
}

void FakePrompts::warning(QWidget *parent, const QString &title, const QString &text)
{
    calls << Call{QStringLiteral("warning"), parent, title, text, {}};
}

void FakePrompts::information(QWidget *parent, const QString &title, const QString &text)
{
    calls << Call{QStringLiteral("information"), parent, title, text, {}};
}

bool FakePrompts::run_print_dialog(QPrinter *printer, QWidget *parent)
{
    calls << Call{QStringLiteral("print"), parent, {}, {}, {}};
    // A refused dialog leaves the printer untouched, and calling an empty std::function would
    // throw.
    if (accept_print && prepare_printer)
        prepare_printer(printer);
    return accept_print;
}

QList<FakePrompts::Call> FakePrompts::calls_of(const QString &kind) const
{
    QList<Call> out;
    for (const Call &call : calls)
        if (call.kind == kind)
            out << call;
    return out;
}
