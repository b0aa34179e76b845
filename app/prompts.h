#pragma once

// Every modal dialog the main window shows goes through this object, so that
// tests can answer them without blocking. The base class shows Qt's dialogs.

#include <QString>

class QPrinter;
class QWidget;

class Prompts
{
public:
    virtual ~Prompts();

    // The chosen path, or an empty string when the user cancels.
    virtual QString open_file_name(QWidget *parent, const QString &caption, const QString &directory,
                                   const QString &filter);
    // The save dialog adds ".pdf" to a name typed without a suffix and asks
    // before it replaces an existing file, the completed name included.
    virtual QString save_file_name(QWidget *parent, const QString &caption, const QString &directory,
                                   const QString &filter);

    // Whether `path`, which exists, may be replaced.
    virtual bool confirm_replace(QWidget *parent, const QString &title, const QString &path);

    // What to do with stamps and signatures that have not been saved.
    enum class UnsavedAnswer { save, discard, cancel };
    virtual UnsavedAnswer ask_unsaved(QWidget *parent, const QString &title, const QString &text);

    // A question whose buttons are "Save anyway" and "Cancel" (the default);
    // true for "Save anyway".
    virtual bool confirm_save_anyway(QWidget *parent, const QString &title, const QString &text);

    virtual void warning(QWidget *parent, const QString &title, const QString &text);
    virtual void information(QWidget *parent, const QString &title, const QString &text);

    // Runs the print dialog on `printer`; true when the user accepted it.
    virtual bool run_print_dialog(QPrinter *printer, QWidget *parent);
};
