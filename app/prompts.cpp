/*
 * Shows Qt's stock dialogs and reduces each answer to a path, a bool or an enum member. Each call
 * returns only once its dialog is dismissed, and nothing is kept between calls. Closing a question
 * with Escape counts as the answer that changes nothing.
 */
#include "app/prompts.h"

#include <QDialog>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPrintDialog>
#include <QPushButton>

Prompts::~Prompts() = default;

QString Prompts::open_file_name(QWidget *parent, const QString &caption, const QString &directory,
                                const QString &filter)
{
    return QFileDialog::getOpenFileName(parent, caption, directory, filter);
}

QString Prompts::save_file_name(QWidget *parent, const QString &caption, const QString &directory,
                                const QString &filter)
{
    // A dialog object is built because the static getSaveFileName takes no default suffix.
    QFileDialog dialog(parent, caption, directory, filter);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setDefaultSuffix(QStringLiteral("pdf"));
    // Like getSaveFileName, the dialog opens in the directory of `directory`
    // with its file name filled in.
    if (dialog.exec() != QDialog::Accepted)
        return QString();
    // value(0) gives an empty string for an empty list, where indexing would be out of range.
    return dialog.selectedFiles().value(0);
}

bool Prompts::confirm_replace(QWidget *parent, const QString &title, const QString &path)
{
    // Looked up in QFileDialog's translation context, so that Qt's own translations can supply the
    // text. Only the file name is shown: "/a/b.pdf" appears as "b.pdf".
    const QString text = QFileDialog::tr("%1 already exists.\nDo you want to replace it?")
                             .arg(QFileInfo(path).fileName());
    // No is the default, so a stray Enter keeps the existing file.
    return QMessageBox::warning(parent, title, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
           == QMessageBox::Yes;
}

Prompts::UnsavedAnswer Prompts::ask_unsaved(QWidget *parent, const QString &title, const QString &text)
{
    switch (QMessageBox::question(parent, title, text, QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel,
                                  QMessageBox::Save)) {
    case QMessageBox::Save:
        return UnsavedAnswer::save;
    case QMessageBox::Discard:
        return UnsavedAnswer::discard;
    default:
        return UnsavedAnswer::cancel;
    }
}

bool Prompts::confirm_save_anyway(QWidget *parent, const QString &title, const QString &text)
{
    QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::NoButton, parent);
    QPushButton *save = box.addButton(QMessageBox::tr("Save anyway"), QMessageBox::AcceptRole);
    QPushButton *cancel = box.addButton(QMessageBox::Cancel);
    box.setDefaultButton(cancel);
    box.setEscapeButton(cancel);
    box.exec();
    // The first button is a custom one, so the clicked button is compared instead of the result of
    // exec(). Escape counts as a click on Cancel and gives false.
    return box.clickedButton() == save;
}

void Prompts::warning(QWidget *parent, const QString &title, const QString &text)
{
    QMessageBox::warning(parent, title, text);
}

void Prompts::information(QWidget *parent, const QString &title, const QString &text)
{
    QMessageBox::information(parent, title, text);
}

bool Prompts::run_print_dialog(QPrinter *printer, QWidget *parent)
{
    QPrintDialog dialog(printer, parent);
    return dialog.exec() == QDialog::Accepted;
}
