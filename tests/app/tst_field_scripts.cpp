// The stamp text field and the search field draw every script the stamps
// can draw, from the same built-in fonts, with no box glyph (.notdef): typed
// as key events, on a machine with only the interface font (this test also
// runs under tests/app/interface_font_only.conf).

#include "app/pdf_reader.h"

#include <QFontDatabase>
#include <QLineEdit>
#include <QTextLayout>
#include <QtTest>


namespace {

// How many glyphs of `text` in `font` are the box: none when every
// character is drawn.
int boxed(const QString &text, const QFont &font)
{
    QTextLayout layout(text, font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    int missing = 0;
    for (const QGlyphRun &run : layout.glyphRuns())
        missing += int(run.glyphIndexes().count(0));
    return missing;
}

} // namespace

class TestFieldScripts : public QObject
{
    Q_OBJECT

private slots:
    void typed_text_has_no_box_glyph_data();
    void typed_text_has_no_box_glyph();
};

void TestFieldScripts::typed_text_has_no_box_glyph_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("text");
    const QList<std::pair<const char *, QString>> scripts = {
        {"Latin", QStringLiteral("Approved, ő ł ș")},
        {"Greek", QStringLiteral("Εγκρίθηκε")},
        {"Cyrillic", QStringLiteral("Утверждено")},
        {"Arabic", QStringLiteral("تمت الموافقة")},
        {"Hebrew", QStringLiteral("אושר")},
        {"Devanagari", QStringLiteral("स्वीकृत")},
        {"Thai", QStringLiteral("อนุมัติแล้ว")},
        {"Chinese", QStringLiteral("已批准")},
        {"Japanese", QStringLiteral("承認されました")},
        {"Korean", QStringLiteral("승인됨")},
        {"mixed", QStringLiteral("OK 承認 승인 تمت")},
    };
    for (const char *field : {"text_input", "find_input"})
        for (const auto &[name, text] : scripts)
            QTest::addRow("%s: %s", field, name) << QString::fromLatin1(field) << text;
}

void TestFieldScripts::typed_text_has_no_box_glyph()
{
    QFETCH(QString, field);
    QFETCH(QString, text);
    PDFLayoutTest window;
    QLineEdit *edit = field == QLatin1String("text_input") ? window.text_input : window.find_input;
    edit->setEnabled(true);  // the search field waits for a document otherwise
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    edit->setFocus();
    // One key event per character, as an input method delivers them
    // (QTest::keyClicks takes Latin-1 only).
    for (char32_t c : text.toUcs4())
        QTest::sendKeyEvent(QTest::Click, edit, Qt::Key_unknown, QString::fromUcs4(&c, 1), Qt::NoModifier);
    QCOMPARE(edit->text(), text);
    // The interface font comes first: the field looks as before for its texts.
    QCOMPARE(edit->font().families().value(0), window.font().families().value(0));
    QCOMPARE(boxed(text, edit->font()), 0);
}

QTEST_MAIN(TestFieldScripts)
#include "tst_field_scripts.moc"
