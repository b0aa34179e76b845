// Pages whose font MuPDF cannot load are drawn and searched in its fallback
// font, and their stamps save. A search that joins a line ending in a hyphen
// keeps no reference to that font (MuPDF 1.21's own dehyphenation would keep
// one; engine/read/search_text.h), so searching such a page again and again,
// in document after document, costs nothing for good.

#include "app/pdf_reader.h"
#include "engine/allocator.h"
#include "engine/engine.h"
#include "output/poppler.h"
#include "robustness/hostile_files.h"
#include "support/fake_prompts.h"
#include "view/page_label.h"

#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QtTest>

class TestDamagedFonts : public QObject
{
    Q_OBJECT

private slots:
    void page_in_fallback_font_draws_searches_and_saves_data();
    void page_in_fallback_font_draws_searches_and_saves();
    void fallback_font_leak_does_not_grow();
};

namespace {

void add_rows()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("Type0 font without descendant fonts")
        << hostile::damaged_font("<< /Type /Font /Subtype /Type0 /Encoding /Identity-H >>");
    QTest::newRow("Type0 font with an empty descendant list")
        << hostile::damaged_font("<< /Type /Font /Subtype /Type0 /Encoding /Identity-H /DescendantFonts [] >>");
    QTest::newRow("Type3 font without encoding") << hostile::damaged_font("<< /Type /Font /Subtype /Type3 >>");
}

} // namespace

void TestDamagedFonts::page_in_fallback_font_draws_searches_and_saves_data()
{
    add_rows();
}

void TestDamagedFonts::page_in_fallback_font_draws_searches_and_saves()
{
    QFETCH(QByteArray, bytes);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("damaged.pdf"));
    QVERIFY(fixtures::write_file(path, bytes));

    PDFLayoutTest window;
    auto *fake = new FakePrompts;
    window.prompts.reset(fake);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    fake->open_answers << path;
    window.open_pdf();
    QVERIFY(fake->calls_of(QStringLiteral("warning")).isEmpty());
    QCoreApplication::processEvents();
    QVERIFY(window.page_view->has_page());

    // The hyphenated word is found whole, as MuPDF's search joins the lines.
    window.find_input->setText(QStringLiteral("hyphenation"));
    window.find_text();
    QCOMPARE(window.find_status->text(), QStringLiteral("1/2"));

    window.text_input->setText(QStringLiteral("Checked"));
    window.add_text();
    const QString saved = dir.filePath(QStringLiteral("saved.pdf"));
    fake->save_answers << saved;
    window.save_pdf();
    QVERIFY(fake->calls_of(QStringLiteral("warning")).isEmpty());
    QVERIFY(poppler::page_text(saved, 1).contains(QStringLiteral("Checked")));
}

void TestDamagedFonts::fallback_font_leak_does_not_grow()
{
    const QByteArray bytes = hostile::damaged_font("<< /Type /Font /Subtype /Type3 >>");
    const auto search_once = [&] {
        const std::unique_ptr<engine::Document> document = engine::Document::open_memory(bytes);
        const std::unique_ptr<engine::Page> page = document->load_page(0);
        return page->search(QStringLiteral("hyphenation")).size();
    };
    // A document of another test may hold MuPDF's context: keep one open so
    // that the context, and what it counts, stays the same throughout.
    const std::unique_ptr<engine::Document> keeper = engine::Document::open_memory(hostile::with_rotate("0"));
    QCOMPARE(search_once(), 2);
    const std::uint64_t after_first = engine::memory_in_use();
    for (int i = 0; i < 5; ++i)
        QCOMPARE(search_once(), 2);
    QCOMPARE(engine::memory_in_use(), after_first);
}

QTEST_MAIN(TestDamagedFonts)
#include "tst_damaged_fonts.moc"
