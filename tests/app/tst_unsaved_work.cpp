// No work is lost without a question: closing the window or opening another
// file with unsaved stamps or signatures asks Save, Discard or Cancel, and a
// save under a name the program completed asks before it replaces a file.

#include "output/output_session.h"

#include <QCloseEvent>
#include <QFile>
#include <QtTest>

namespace {

using Answer = Prompts::UnsavedAnswer;

enum class Work { none, stamp, signature, saved };

const QString close_question = QStringLiteral("Save the stamps and signatures before closing?");
const QString open_question = QStringLiteral("Save the stamps and signatures before opening another file?");

} // namespace

Q_DECLARE_METATYPE(Work)
Q_DECLARE_METATYPE(Answer)

class TestUnsavedWork : public QObject
{
    Q_OBJECT

private slots:
    void question_before_work_is_dropped_data();
    void question_before_work_is_dropped();
    void completed_name_asks_before_replacing_data();
    void completed_name_asks_before_replacing();
};

// action "close": the window's close; "open": opening another file.
// save_answer: what the save dialog returns when the answer is Save ("" is a
// cancelled dialog, "missing/x.pdf" a folder that does not exist: the save fails).
void TestUnsavedWork::question_before_work_is_dropped_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<Work>("work");
    QTest::addColumn<Answer>("answer");
    QTest::addColumn<QString>("save_answer");
    QTest::addColumn<bool>("asked");
    QTest::addColumn<bool>("goes_on");   // the window closes / the other file opens
    QTest::addColumn<bool>("saved");     // the stamp was written to saved.pdf

    for (const char *action : {"close", "open"}) {
        const auto row = [action](const char *name) -> QTestData & {
            return QTest::newRow(qPrintable(QStringLiteral("%1: %2").arg(QLatin1String(action), QLatin1String(name))))
                   << QString::fromLatin1(action);
        };
        row("nothing placed, no question") << Work::none << Answer::cancel << "" << false << true << false;
        row("placed work saved before, no question") << Work::saved << Answer::cancel << "" << false << true << false;
        row("stamp, Cancel stops") << Work::stamp << Answer::cancel << "" << true << false << false;
        row("signature, Cancel stops") << Work::signature << Answer::cancel << "" << true << false << false;
        row("stamp, Discard goes on") << Work::stamp << Answer::discard << "" << true << true << false;
        row("signature, Discard goes on") << Work::signature << Answer::discard << "" << true << true << false;
        row("stamp, Save saves, then goes on") << Work::stamp << Answer::save << "saved.pdf" << true << true << true;
        row("stamp, Save with the dialog cancelled stops") << Work::stamp << Answer::save << "" << true << false
                                                            << false;
        row("stamp, Save that fails stops") << Work::stamp << Answer::save << "missing/x.pdf" << true << false
                                             << false;
    }
}

void TestUnsavedWork::question_before_work_is_dropped()
{
    QFETCH(QString, action);
    QFETCH(Work, work);
    QFETCH(Answer, answer);
    QFETCH(QString, save_answer);
    QFETCH(bool, asked);
    QFETCH(bool, goes_on);
    QFETCH(bool, saved);

    Session s;
    QVERIFY(s.open(fixtures::make_numbered_pdf(2)));
    const QString first = s.window.current_filename;
    switch (work) {
    case Work::none:
        break;
    case Work::stamp:
        s.stamp(0, QStringLiteral("Keepsake"));
        break;
    case Work::signature:
        s.sign(0, QRectF(100, 100, 60, 30));
        break;
    case Work::saved:
        s.stamp(0, QStringLiteral("Keepsake"));
        s.save_as(s.path(QStringLiteral("earlier.pdf")));
        QVERIFY(s.window.text_items.isEmpty());
        break;
    }
    const qsizetype items = s.window.text_items.size() + s.window.signatures.size();
    s.fake->calls.clear();
    s.fake->unsaved_answers << answer;
    if (answer == Answer::save)
        s.fake->save_answers << (save_answer.isEmpty() ? QString() : s.path(save_answer));

    const QString other = s.path(QStringLiteral("other.pdf"));
    QVERIFY(fixtures::write_file(other, fixtures::make_numbered_pdf(3)));
    bool closed = false;
    if (action == QLatin1String("close")) {
        closed = s.window.close();
        QCOMPARE(closed, !s.window.isVisible());
    } else {
        s.fake->open_answers << other;
        s.window.open_pdf();
    }

    const QList<FakePrompts::Call> questions = s.fake->calls_of(QStringLiteral("unsaved"));
    QCOMPARE(questions.size(), asked ? 1 : 0);
    if (asked) {
        QCOMPARE(questions.first().parent, &s.window);
        QCOMPARE(questions.first().caption, QStringLiteral("Unsaved changes"));
        QCOMPARE(questions.first().text, action == QLatin1String("close") ? close_question : open_question);
        // The question comes before anything else: the save or open dialog.
        QCOMPARE(s.fake->calls.first().kind, QStringLiteral("unsaved"));
    }
    QCOMPARE(s.fake->calls_of(QStringLiteral("save")).size(), answer == Answer::save && asked ? 1 : 0);

    if (action == QLatin1String("close")) {
        QCOMPARE(closed, goes_on);
        QCOMPARE(bool(s.window.document), !goes_on);
    } else {
        // Without leave to go on, the open dialog is never shown.
        QCOMPARE(s.fake->calls_of(QStringLiteral("open")).size(), goes_on ? 1 : 0);
        QCOMPARE(s.window.current_filename, goes_on ? other : (saved ? s.path(save_answer) : first));
        QTRY_COMPARE(s.window.page_info->text(), goes_on ? QStringLiteral("1/3") : QStringLiteral("1/2"));
    }
    if (!goes_on) {
        // Everything placed is still there, to be saved or placed again.
        QCOMPARE(s.window.text_items.size() + s.window.signatures.size(), items);
    }
    QCOMPARE(QFile::exists(s.path(QStringLiteral("saved.pdf"))), saved);
    if (saved)
        QVERIFY(poppler::page_text(s.path(QStringLiteral("saved.pdf")), 1).contains(QStringLiteral("Keepsake")));
    if (save_answer.startsWith(QLatin1String("missing")))
        QCOMPARE(s.warnings().size(), 1);
}

// The dialog has asked about the name it returned; where the program then
// adds ".pdf" and a file of that name exists, it asks about that file.
void TestUnsavedWork::completed_name_asks_before_replacing_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("existing");  // a file there before the save, "" for none
    QTest::addColumn<bool>("agree");
    QTest::addColumn<bool>("asked");
    QTest::addColumn<QString>("written");   // the file the save writes, "" for none

    QTest::newRow("completed name exists, keep it") << "victim" << "victim.pdf" << false << true << "";
    QTest::newRow("completed name exists, replace it") << "victim" << "victim.pdf" << true << true << "victim.pdf";
    QTest::newRow("completed other suffix exists") << "notes.txt" << "notes.txt.pdf" << false << true << "";
    QTest::newRow("completed name is new") << "fresh" << "" << false << false << "fresh.pdf";
    QTest::newRow("bare name exists, completed one not") << "victim" << "victim" << false << false << "victim.pdf";
    QTest::newRow("name as chosen exists: the dialog asked") << "victim.pdf" << "victim.pdf" << false << false
                                                             << "victim.pdf";
}

void TestUnsavedWork::completed_name_asks_before_replacing()
{
    QFETCH(QString, typed);
    QFETCH(QString, existing);
    QFETCH(bool, agree);
    QFETCH(bool, asked);
    QFETCH(QString, written);

    Session s;
    QVERIFY(s.open(fixtures::make_numbered_pdf(1)));
    if (!existing.isEmpty())
        QVERIFY(fixtures::write_file(s.path(existing), "precious"));
    s.stamp(0, QStringLiteral("Replacement"));
    s.fake->replace_answers << agree;
    s.save_as(s.path(typed));

    const QList<FakePrompts::Call> questions = s.fake->calls_of(QStringLiteral("replace"));
    QCOMPARE(questions.size(), asked ? 1 : 0);
    if (asked) {
        QCOMPARE(questions.first().parent, &s.window);
        QCOMPARE(questions.first().caption, QStringLiteral("Save PDF As"));
        QCOMPARE(questions.first().text, s.path(existing));
    }
    QVERIFY2(s.warnings().isEmpty(), qPrintable(s.warnings().value(0).text));
    if (!existing.isEmpty() && existing != written) {
        QFile kept(s.path(existing));
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), QByteArray("precious"));
    }
    if (written.isEmpty()) {
        // Declined: nothing written, the stamp still waits to be saved.
        QCOMPARE(s.window.text_items.size(), 1);
        QCOMPARE(s.window.current_filename, s.path(QStringLiteral("report.pdf")));
    } else {
        QVERIFY(poppler::page_text(s.path(written), 1).contains(QStringLiteral("Replacement")));
        QCOMPARE(s.window.current_filename, s.path(written));
        QVERIFY(s.window.text_items.isEmpty());
    }
}

QTEST_MAIN(TestUnsavedWork)
#include "tst_unsaved_work.moc"
