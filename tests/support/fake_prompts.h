#pragma once

// A scripted stand-in for the window's dialogs: answers from queues and
// records every call with its arguments.

#include "app/prompts.h"

#include <QList>
#include <QStringList>

#include <functional>

class FakePrompts : public Prompts
{
public:
    struct Call
    {
        QString kind;       // "open", "save", "replace", "unsaved", "save anyway", "warning", "information", "print"
        QWidget *parent = nullptr;
        QString caption;    // caption or title
        QString text;       // directory or message text
        QString filter;
    };

    QStringList open_answers;   // taken from the front; "" once empty
    QStringList save_answers;
    QList<bool> replace_answers;            // false once empty
    QList<UnsavedAnswer> unsaved_answers;   // discard once empty: the program as it was before it asked
    QList<bool> save_anyway_answers;        // false (Cancel) once empty
    bool accept_print = true;
    std::function<void(QPrinter *)> prepare_printer;  // e.g. to print into a file
    QList<Call> calls;

    QString open_file_name(QWidget *parent, const QString &caption, const QString &directory,
                           const QString &filter) override;
    QString save_file_name(QWidget *parent, const QString &caption, const QString &directory,
                           const QString &filter) override;
    bool confirm_replace(QWidget *parent, const QString &title, const QString &path) override;
    UnsavedAnswer ask_unsaved(QWidget *parent, const QString &title, const QString &text) override;
    bool confirm_save_anyway(QWidget *parent, const QString &title, const QString &text) override;
    void warning(QWidget *parent, const QString &title, const QString &text) override;
    void information(QWidget *parent, const QString &title, const QString &text) override;
    bool run_print_dialog(QPrinter *printer, QWidget *parent) override;

    QList<Call> calls_of(const QString &kind) const;
};
