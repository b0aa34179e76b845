// Every control shows its whole text: each text, the longest a control has to
// hold included, measured in the control's own font (after its style sheet is
// applied) against the room its border and padding leave.

#include "app/pdf_reader.h"
#include "support/fake_prompts.h"
#include "support/fixtures.h"
#include "view/page_label.h"

#include <QComboBox>
#include <QFrame>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTemporaryDir>
#include <QtTest>

namespace {

QLabel *label_of(QWidget *card, const QString &text)
{
    for (QLabel *label : card->findChildren<QLabel *>())
        if (label->text() == text)
            return label;
    return nullptr;
}

QWidget *member(PDFLayoutTest &w, const QString &name)
{
    const QHash<QString, QWidget *> members = {
        {"open_button", w.open_button},
        {"save_button", w.save_button},
        {"print_button", w.print_button},
        {"view_selector", w.view_selector},
        {"minus_button", w.minus_button},
        {"zoom_info", w.zoom_info},
        {"plus_button", w.plus_button},
        {"prev_button", w.prev_button},
        {"page_info", w.page_info},
        {"next_button", w.next_button},
        {"find_input", w.find_input},
        {"find_button", w.find_button},
        {"find_next_button", w.find_next_button},
        {"find_status", w.find_status},
        {"page_view", w.page_view},
        {"heading", label_of(w.control_card, "Add Text")},
        {"text_input", w.text_input},
        {"text_size_label", label_of(w.control_card, "Text size")},
        {"text_size_value", w.text_size_value},
        {"add_text_button", w.add_text_button},
        {"delete_text_button", w.delete_text_button},
        {"title", label_of(w.signature_card, "Signature")},
        {"clear_signature_button", w.clear_signature_button},
        {"add_signature_button", w.add_signature_button},
        {"signature_size_label", label_of(w.signature_card, "Signature size")},
        {"signature_size_value", w.signature_size_value},
        {"delete_signature_button", w.delete_signature_button},
    };
    return members.value(name);
}

// The room for text inside `widget`. `inset` is what its sheet puts on each
// side of the text: border plus horizontal padding for buttons and fields
// (line edits add Qt's own 2-pixel text margin); the selector's field comes
// from its style, which also takes off the drop-down arrow.
QRect text_room(QWidget *widget, int inset, int inset_y)
{
    if (auto *combo = qobject_cast<QComboBox *>(widget)) {
        QStyleOptionComboBox option;
        option.initFrom(combo);
        option.editable = false;
        return combo->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo);
    }
    return widget->contentsRect().adjusted(inset, inset_y, -inset, -inset_y);
}

} // namespace

class TestTextFit : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void whole_texts_data();
    void whole_texts();
    void widest_fitted_percentage_data();
    void widest_fitted_percentage();
    void toolbar_row_stays_in_the_window();
    void interface_face_is_condensed();

private:
    PDFLayoutTest *window = nullptr;
    QTemporaryDir dir;
};

void TestTextFit::initTestCase()
{
    window = new PDFLayoutTest;
    window->prompts.reset(new FakePrompts);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
}

void TestTextFit::cleanupTestCase()
{
    delete window;
}

void TestTextFit::whole_texts_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("inset");    // border + horizontal padding per side
    QTest::addColumn<int>("inset_y");  // border + vertical padding per side

    // Toolbar buttons: 1 px border, padding 5 / 9 px.
    for (const char *name : {"open_button", "save_button", "print_button", "minus_button", "plus_button",
                             "prev_button", "next_button", "find_button", "find_next_button"}) {
        QPushButton *button = qobject_cast<QPushButton *>(member(*window, name));
        QTest::newRow(name) << name << button->text() << 10 << 6;
    }
    for (const char *mode : {"Fit Width", "Fit Page", "100%"})
        QTest::newRow(qPrintable(QStringLiteral("view_selector %1").arg(mode))) << "view_selector" << mode << 0 << 0;
    QTest::newRow("zoom_info 400%") << "zoom_info" << "400%" << 0 << 0;
    QTest::newRow("page_info empty") << "page_info" << "No PDF" << 0 << 0;
    QTest::newRow("page_info four digits") << "page_info" << "1000/1321" << 0 << 0;
    QTest::newRow("page_info widest four digits") << "page_info" << "8888/8888" << 0 << 0;
    QTest::newRow("find_status four-digit hits") << "find_status" << "9066/9066" << 0 << 0;
    QTest::newRow("find_status not found") << "find_status" << "Not found" << 0 << 0;
    // Line edits: 1 px border, 6 px horizontal padding, Qt's 2 px margin.
    QTest::newRow("find_input placeholder") << "find_input" << "Find text" << 9 << 5;
    QTest::newRow("text_input placeholder") << "text_input" << "Type text here" << 9 << 7;
    QTest::newRow("page_view placeholder") << "page_view" << "Open a PDF file" << 0 << 0;
    QTest::newRow("heading") << "heading" << "Add Text" << 0 << 0;
    QTest::newRow("title") << "title" << "Signature" << 0 << 0;
    QTest::newRow("text_size_label") << "text_size_label" << "Text size" << 0 << 0;
    QTest::newRow("text_size_value largest") << "text_size_value" << "48" << 0 << 0;
    QTest::newRow("signature_size_label") << "signature_size_label" << "Signature size" << 0 << 0;
    QTest::newRow("signature_size_value largest") << "signature_size_value" << "80" << 0 << 0;
    // Side-panel buttons: 1 px border, padding 5 / 7 px ("Delete Selected" 5 / 6).
    QTest::newRow("add_text_button") << "add_text_button" << "Add Text" << 8 << 6;
    QTest::newRow("delete_text_button") << "delete_text_button" << "Delete Selected" << 7 << 6;
    QTest::newRow("clear_signature_button") << "clear_signature_button" << "Clear" << 8 << 6;
    QTest::newRow("add_signature_button") << "add_signature_button" << "Add Signature" << 8 << 6;
    QTest::newRow("delete_signature_button") << "delete_signature_button" << "Delete Signature" << 8 << 6;
}

void TestTextFit::whole_texts()
{
    QFETCH(QString, control);
    QFETCH(QString, text);
    QFETCH(int, inset);
    QFETCH(int, inset_y);

    QWidget *widget = member(*window, control);
    QVERIFY2(widget, qPrintable(control));
    // A label shows the text itself; the others already hold theirs.
    auto *label = qobject_cast<QLabel *>(widget);
    const QString kept = label ? label->text() : QString();
    if (label)
        label->setText(text);
    widget->ensurePolished();
    QCoreApplication::processEvents();

    const QFontMetrics metrics(widget->font());
    const QRect room = text_room(widget, inset, inset_y);
    const int needed = metrics.horizontalAdvance(text);
    if (label)
        label->setText(kept);
    QVERIFY2(needed <= room.width(), qPrintable(QStringLiteral("\"%1\" needs %2 px, %3 has %4 (%5)")
                                                     .arg(text)
                                                     .arg(needed)
                                                     .arg(control)
                                                     .arg(room.width())
                                                     .arg(QFontInfo(widget->font()).family())));
    QVERIFY2(metrics.height() <= room.height(),
             qPrintable(QStringLiteral("%1 px high, room %2").arg(metrics.height()).arg(room.height())));
}

// The zoom label of a fit mode shows the fitted scale before its clamp; the
// widest comes from the smallest page MuPDF has, 1 × 1 point, which the page
// area fits at some hundred times.
void TestTextFit::widest_fitted_percentage_data()
{
    QTest::addColumn<int>("mode");
    QTest::newRow("Fit Width") << 0;
    QTest::newRow("Fit Page") << 1;
}

void TestTextFit::widest_fitted_percentage()
{
    QFETCH(int, mode);
    fixtures::Page tiny;
    tiny.media_box = QRectF(0, 0, 1, 1);
    const QString path = dir.filePath(QStringLiteral("tiny.pdf"));
    QVERIFY(fixtures::write_file(path, fixtures::make_pdf({tiny})));
    static_cast<FakePrompts *>(window->prompts.get())->open_answers << path;
    window->open_pdf();
    QVERIFY(window->document);
    QTRY_VERIFY(window->page_view->has_page());
    window->view_selector->setCurrentIndex(mode);
    window->render_page();

    const QString text = window->zoom_info->text();
    QCOMPARE(text.size(), 6);  // five digits and "%"
    const QRect room = window->zoom_info->contentsRect();
    const int needed = QFontMetrics(window->zoom_info->font()).horizontalAdvance(text);
    QVERIFY2(needed <= room.width(), qPrintable(QStringLiteral("\"%1\" needs %2 px of %3").arg(text).arg(needed).arg(room.width())));
}

// Growing controls must not push the row out of the window: every toolbar
// widget lies inside the toolbar, left to right, apart by the row's spacing.
void TestTextFit::toolbar_row_stays_in_the_window()
{
    const QList<QWidget *> row = {window->open_button,  window->save_button,   window->print_button,
                                  window->view_selector, window->minus_button, window->zoom_info,
                                  window->plus_button,  window->prev_button,   window->page_info,
                                  window->next_button,  window->find_input,    window->find_button,
                                  window->find_next_button, window->find_status};
    QWidget *toolbar = window->open_button->parentWidget();
    QCOMPARE(toolbar->width(), 1024);
    int left = 6;
    for (QWidget *widget : row) {
        QCOMPARE(widget->geometry().left(), left);
        QCOMPARE(widget->width(), widget->minimumWidth());
        left = widget->geometry().right() + 1 + 7;
    }
    QVERIFY2(row.last()->geometry().right() < toolbar->width() - 6,
             qPrintable(QString::number(row.last()->geometry().right())));
    qInfo("face %s, search field %d px", qPrintable(QFontInfo(window->open_button->font()).family()),
          window->find_input->width());
}

// On Debian the face comes from fonts-dejavu-extra; without it the widths
// above still hold, since the controls grow to the face in use.
void TestTextFit::interface_face_is_condensed()
{
    const QFontInfo info(window->open_button->font());
    if (info.family() != QLatin1String("DejaVu Sans Condensed"))
        QSKIP("DejaVu Sans Condensed is not installed");
    QCOMPARE(QFontInfo(window->page_view->font()).family(), QStringLiteral("DejaVu Sans Condensed"));
    QCOMPARE(QFontInfo(window->text_input->font()).family(), QStringLiteral("DejaVu Sans Condensed"));
    // With the condensed face the search field keeps its whole width.
    QCOMPARE(window->find_input->width(), 115);
}

QTEST_MAIN(TestTextFit)
#include "tst_text_fit.moc"
