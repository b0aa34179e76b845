// The real dialogs behind the prompts seam, answered from a timer while they
// run: the save dialog completes a bare name with ".pdf" and asks before it
// replaces the completed file; the unsaved-work question offers Save, Discard
// and Cancel; the replace question says which file it is about.

#include "app/prompts.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

// Runs `act` on the first modal dialog of type T that comes up while the
// event loop runs. One that never comes up, or one of another type that
// stays up, is closed after five seconds, and `*timed_out` set.
template <typename T>
void when_shown(std::function<void(T *)> act, bool *timed_out, QWidget *not_this = nullptr)
{
    // Call this before the code that opens the dialog: that code blocks in its own event loop, and
    // the timer fires inside it. The timer has no parent and deletes itself on both ways out.
    // `timed_out`, and whatever `act` refers to, must live until then.
    auto *timer = new QTimer;
    // The captures of a non-mutable lambda are const, so the counter sits behind a shared pointer
    // to be counted up.
    auto ticks = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, [timer, act, ticks, timed_out, not_this] {
        QWidget *modal = QApplication::activeModalWidget();
        // qobject_cast gives null both for no modal widget and for one of another type, so either
        // simply waits for the next tick.
        if (auto *dialog = qobject_cast<T *>(modal); dialog && dialog != not_this) {
            // The timer stops before `act` runs. `act` may open a nested dialog with its own event
            // loop, and a running timer would then fire again and answer twice.
            timer->stop();
            timer->deleteLater();
            act(dialog);
            return;
        }
        // 500 ticks of 10 ms make the five seconds. Closing the dialog lets the blocked call
        // return, so the test fails instead of hanging.
        if (++*ticks > 500) {
            timer->stop();
            timer->deleteLater();
            *timed_out = true;
            if (modal)
                modal->close();
        }
    });
    timer->start(10);
}

} // namespace

class TestPrompts : public QObject
{
    Q_OBJECT

private slots:
    void save_dialog_data();
    void save_dialog();
    void unsaved_question_data();
    void unsaved_question();
    void replace_question_data();
    void replace_question();
    void save_anyway_question_data();
    void save_anyway_question();
};

// "victim" with an existing victim.pdf covers both answers: Yes returns victim.pdf, while No
// leaves the dialog open until it is cancelled, which returns an empty name.
void TestPrompts::save_dialog_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("exists");        // a file of the completed name exists
    QTest::addColumn<bool>("replace");       // the answer to the dialog's own question
    QTest::addColumn<QString>("returned");   // file name returned, "" for a cancelled dialog

    QTest::newRow("suggested name as it is") << "" << false << false << "report-edited.pdf";
    QTest::newRow("bare name completed") << "fresh" << false << false << "fresh.pdf";
    QTest::newRow("completed name exists, replaced") << "victim" << true << true << "victim.pdf";
    QTest::newRow("completed name exists, kept") << "victim" << true << false << "";
}

void TestPrompts::save_dialog()
{
    QFETCH(QString, typed);
    QFETCH(bool, exists);
    QFETCH(bool, replace);
    QFETCH(QString, returned);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // An empty file is enough, since only its existence matters. It is closed at the end of this
    // block, before the dialog opens.
    if (exists) {
        QFile file(dir.filePath(typed + QStringLiteral(".pdf")));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    QWidget parent;
    bool timed_out = false;
    bool asked = false;
    QString title, suffix, directory;
    QStringList filters, selected;
    QFileDialog::AcceptMode mode = QFileDialog::AcceptOpen;

    // Capturing by reference works because save_file_name() returns only after the dialog has
    // closed, while these locals still exist. The dialog's properties are read first, before the
    // typed name changes its selection.
    when_shown<QFileDialog>(
        [&](QFileDialog *dialog) {
            title = dialog->windowTitle();
            suffix = dialog->defaultSuffix();
            filters = dialog->nameFilters();
            directory = dialog->directory().absolutePath();
            // Read before anything is typed, so this shows the name the dialog itself was opened
            // with.
            selected = dialog->selectedFiles();
            mode = dialog->acceptMode();
            if (!typed.isEmpty()) {
                // "fileNameEdit" is the object name of the line edit inside Qt's own dialog. A
                // native platform dialog would have no such child.
                auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
                QVERIFY(name);
                name->setText(typed);
            }
            if (exists) {
                // The dialog's own question about the completed name; after a
                // "No" the dialog stays, and is then cancelled.
                QPointer<QFileDialog> still(dialog);
                // The second watcher is set before the accept call below, because accepting opens
                // the question and does not return until it is answered.
                when_shown<QMessageBox>(
                    [&, still](QMessageBox *box) {
                        // The question must name the completed file, "victim.pdf" and not
                        // "victim": it shows that the suffix was added before the check for an
                        // existing file.
                        asked = box->text().contains(typed + QStringLiteral(".pdf"));
                        box->button(replace ? QMessageBox::Yes : QMessageBox::No)->click();
                        // The rejection is queued, so it runs after this click handler has
                        // returned. The guarded pointer covers a dialog that has gone by then.
                        if (!replace && still)
                            QTimer::singleShot(0, still, [still] { still->reject(); });
                    },
                    &timed_out);
            }
            // As the dialog's Save button does.
            QMetaObject::invokeMethod(dialog, "accept");
        },
        &timed_out);

    Prompts prompts;
    const QString suggested = dir.filePath(QStringLiteral("report-edited.pdf"));
    const QString result =
        prompts.save_file_name(&parent, QStringLiteral("Save PDF As"), suggested, QStringLiteral("PDF files (*.pdf)"));

    // This comes first because after a timeout the captured values are only their defaults, and
    // the later comparisons would mislead.
    QVERIFY(!timed_out);
    QCOMPARE(title, QStringLiteral("Save PDF As"));
    QCOMPARE(mode, QFileDialog::AcceptSave);
    QCOMPARE(suffix, QStringLiteral("pdf"));
    QCOMPARE(filters, QStringList{QStringLiteral("PDF files (*.pdf)")});
    QCOMPARE(directory, QDir(dir.path()).absolutePath());
    QCOMPARE(selected, QStringList{suggested});
    // The question appears exactly when the completed file exists; a free name must not trigger
    // it.
    QCOMPARE(asked, exists);
    // A cancelled dialog is expected to give an empty string, not the directory path that
    // filePath("") would produce.
    QCOMPARE(result, returned.isEmpty() ? QString() : dir.filePath(returned));
}

void TestPrompts::unsaved_question_data()
{
    QTest::addColumn<int>("button");  // the button clicked; 0 for the Escape key
    QTest::addColumn<Prompts::UnsavedAnswer>("answer");
    QTest::newRow("Save") << int(QMessageBox::Save) << Prompts::UnsavedAnswer::save;
    QTest::newRow("Discard") << int(QMessageBox::Discard) << Prompts::UnsavedAnswer::discard;
    QTest::newRow("Cancel") << int(QMessageBox::Cancel) << Prompts::UnsavedAnswer::cancel;
    // 0 matches no real button, so the handler sends the Escape key instead of clicking.
    QTest::newRow("Escape cancels") << 0 << Prompts::UnsavedAnswer::cancel;
}

void TestPrompts::unsaved_question()
{
    QFETCH(int, button);
    QFETCH(Prompts::UnsavedAnswer, answer);

    QWidget parent;
    bool timed_out = false;
    QString title, text;
    QMessageBox::StandardButtons buttons;
    // Both pointers are kept only to be compared after the call. The box may be gone by then, so
    // they must not be dereferenced.
    QAbstractButton *default_button = nullptr, *save = nullptr;
    when_shown<QMessageBox>(
        [&](QMessageBox *box) {
            title = box->windowTitle();
            text = box->text();
            buttons = box->standardButtons();
            default_button = box->defaultButton();
            save = box->button(QMessageBox::Save);
            if (button)
                box->button(QMessageBox::StandardButton(button))->click();
            else
                QTest::keyClick(box, Qt::Key_Escape);
        },
        &timed_out);

    Prompts prompts;
    const Prompts::UnsavedAnswer result =
        prompts.ask_unsaved(&parent, QStringLiteral("Unsaved changes"), QStringLiteral("Save them?"));
    QVERIFY(!timed_out);
    QCOMPARE(title, QStringLiteral("Unsaved changes"));
    QCOMPARE(text, QStringLiteral("Save them?"));
    QCOMPARE(buttons, QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel);
    // Save is the default button, so pressing Enter keeps the work.
    QCOMPARE(default_button, save);
    QCOMPARE(result, answer);
}

void TestPrompts::replace_question_data()
{
    QTest::addColumn<int>("button");
    QTest::addColumn<bool>("replace");
    QTest::newRow("Yes replaces") << int(QMessageBox::Yes) << true;
    QTest::newRow("No keeps") << int(QMessageBox::No) << false;
}

// The handler takes the texts and the default button from the open box, then clicks;
// confirm_replace() returns once that click has closed it.
void TestPrompts::replace_question()
{
    QFETCH(int, button);
    QFETCH(bool, replace);

    QWidget parent;
    bool timed_out = false;
    QString title, text;
    bool default_no = false;
    when_shown<QMessageBox>(
        [&](QMessageBox *box) {
            title = box->windowTitle();
            text = box->text();
            // defaultButton() returns a QPushButton and button() a QAbstractButton, hence the cast
            // to compare them. It is done here, while the box still exists.
            default_no = box->defaultButton() == static_cast<QAbstractButton *>(box->button(QMessageBox::No));
            box->button(QMessageBox::StandardButton(button))->click();
        },
        &timed_out);

    Prompts prompts;
    // A full path goes in, but the question is expected to show the file name alone:
    // "/tmp/x/victim.pdf" becomes "victim.pdf".
    const bool result = prompts.confirm_replace(&parent, QStringLiteral("Save PDF As"), QStringLiteral("/tmp/x/victim.pdf"));
    QVERIFY(!timed_out);
    QCOMPARE(title, QStringLiteral("Save PDF As"));
    QCOMPARE(text, QStringLiteral("victim.pdf already exists.\nDo you want to replace it?"));
    // With No as the default, a hasty Enter leaves the existing file alone.
    QVERIFY(default_no);
    QCOMPARE(result, replace);
}

void TestPrompts::save_anyway_question_data()
{
    // The button is picked by its caption here, as "Save anyway" is not the wording of a standard
    // button.
    QTest::addColumn<QString>("press");  // the button's text, or "Escape"
    QTest::addColumn<bool>("saves");
    QTest::newRow("Save anyway") << "Save anyway" << true;
    QTest::newRow("Cancel") << "Cancel" << false;
    QTest::newRow("Escape cancels") << "Escape" << false;
}

void TestPrompts::save_anyway_question()
{
    QFETCH(QString, press);
    QFETCH(bool, saves);

    QWidget parent;
    bool timed_out = false;
    QString title, text, default_text;
    QStringList labels;
    when_shown<QMessageBox>(
        [&](QMessageBox *box) {
            title = box->windowTitle();
            text = box->text();
            // The ampersand marks a keyboard shortcut in a caption, so "&Cancel" and "Cancel" must
            // compare as equal.
            default_text = box->defaultButton() ? box->defaultButton()->text().remove(QLatin1Char('&')) : QString();
            QAbstractButton *chosen = nullptr;
            for (QAbstractButton *button : box->buttons()) {
                labels << button->text().remove(QLatin1Char('&'));
                // "Escape" matches neither caption, so `chosen` stays null for that row and the
                // key is sent instead.
                if (labels.last() == press)
                    chosen = button;
            }
            if (chosen)
                chosen->click();
            else
                QTest::keyClick(box, Qt::Key_Escape);
        },
        &timed_out);

    Prompts prompts;
    const bool result = prompts.confirm_save_anyway(&parent, QStringLiteral("Signed document"),
                                                    QStringLiteral("The certification will no longer hold."));
    QVERIFY(!timed_out);
    QCOMPARE(title, QStringLiteral("Signed document"));
    QCOMPARE(text, QStringLiteral("The certification will no longer hold."));
    // The order of buttons in a message box depends on the platform, so the captions are sorted
    // before they are compared.
    labels.sort();
    QCOMPARE(labels, (QStringList{QStringLiteral("Cancel"), QStringLiteral("Save anyway")}));
    // Cancel is the default, so going ahead with the save takes a deliberate choice.
    QCOMPARE(default_text, QStringLiteral("Cancel"));
    QCOMPARE(result, saves);
}

// The macro creates the QApplication that the dialogs need and runs the slots. The .moc file is
// included below because the Q_OBJECT class is defined in a source file.
QTEST_MAIN(TestPrompts)
#include "tst_prompts.moc"
