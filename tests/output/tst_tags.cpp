// Stamps and signatures in the structure tree of a tagged document: the
// stamp's text joins the tree as marked content of a new element, a
// signature as a figure with alternate text, and what the tree held stays.

#include "engine/engine.h"
#include "output/save.h"
#include "poppler.h"
#include "qpdf_json.h"
#include "support/fixtures.h"

#include <QTemporaryDir>
#include <QTest>

namespace {

// The shape of the parent tree: one root with all its keys in /Nums, or a root with only /Kids
// whose leaf states its smallest and greatest key in /Limits. In the second shape a new key has to
// go into a leaf, and the limits have to cover it.
enum class Tree { flat, kids_and_limits };

// Two letter pages: the first tagged (its words in a /P of the /Document
// element, key 0 of the parent tree), the second with `second_tagged`
// likewise (key 1) or without /StructParents. Objects: 1 catalog, 2 pages,
// 3 font, 4 and 5 the pages, 6 and 7 their content, 8 the tree root, 9 the
// document element, 10 and 11 the paragraphs, 12 the parent tree, 13 and 14
// the pages' arrays, 15 a leaf of the parent tree.
QByteArray tagged_pdf(bool second_tagged, Tree tree, bool next_key)
{
    // Wraps the words in marked content with MCID 0, the number the paragraph's /K refers to.
    // /Length counts the operators only, not the newline before endstream.
    auto content = [](const QByteArray &words) {
        const QByteArray ops = "/P <</MCID 0>> BDC BT /F1 12 Tf 72 700 Td (" + words + ") Tj ET EMC";
        return "<< /Length " + QByteArray::number(ops.size()) + " >>\nstream\n" + ops + "\nendstream";
    };
    // Pairs of a key and a reference: "0 13 0 R 1 14 0 R" maps key 0 to object 13 and key 1 to
    // object 14.
    const QByteArray nums = second_tagged ? "0 13 0 R 1 14 0 R" : "0 13 0 R";
    const QByteArray limits = second_tagged ? "[0 1]" : "[0 0]";
    // Objects a variant does not use are still written, the second paragraph as an empty
    // dictionary and the leaf without a reference to it, so the numbers are the same in every
    // variant.
    return fixtures::assemble({
        "<< /Type /Catalog /Pages 2 0 R /MarkInfo << /Marked true >> /StructTreeRoot 8 0 R >>",
        "<< /Type /Pages /Kids [4 0 R 5 0 R] /Count 2 >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> "
        "/Contents 6 0 R /StructParents 0 >>",
        QByteArray("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> "
                   "/Contents 7 0 R")
            + (second_tagged ? " /StructParents 1" : "") + " >>",
        content("First words"),
        content(second_tagged ? "Second words" : "Untagged words"),
        "<< /Type /StructTreeRoot /K 9 0 R /ParentTree 12 0 R" + QByteArray(next_key ? " /ParentTreeNextKey 2" : "")
            + " >>",
        QByteArray("<< /Type /StructElem /S /Document /P 8 0 R /K [10 0 R") + (second_tagged ? " 11 0 R" : "")
            + "] >>",
        "<< /Type /StructElem /S /P /P 9 0 R /Pg 4 0 R /K 0 >>",
        second_tagged ? "<< /Type /StructElem /S /P /P 9 0 R /Pg 5 0 R /K 0 >>" : "<< >>",
        tree == Tree::flat ? "<< /Nums [" + nums + "] >>" : QByteArray("<< /Kids [15 0 R] >>"),
        "[10 0 R]",
        "[11 0 R]",
        "<< /Limits " + limits + " /Nums [" + nums + "] >>",
    });
}

// Adds a text stamp and then a signature image to the page, counted from 0, and saves. The order
// matters: the tests expect the stamp's element before the figure.
QByteArray stamped(const QByteArray &pdf, int page)
{
    const std::unique_ptr<engine::Document> doc = engine::Document::open_memory(pdf);
    doc->insert_text(page, QPointF(100, 200), QStringLiteral("APPROVED"), 18);
    doc->insert_image(page, QRectF(320, 420, 150, 48), signature_png(ink::band_signature(150, 48)));
    return doc->save_to_memory(engine::Document::SaveOptions{4, true});
}

// The parent tree's value for `key`, walking /Kids and /Nums.
QJsonValue parent_tree_entry(const qpdf_json::Objects &objects, const QJsonValue &node, int key, int depth = 0)
{
    const QJsonObject dict = objects.resolve(node).toObject();
    const QJsonArray nums = dict.value(QLatin1String("/Nums")).toArray();
    // Steps over key and value pairs: in [0 a 1 b] key 1 is found at i = 2 and b returned. The
    // bound i + 1 leaves out a last key without a value, and toInt(-1) keeps an entry that is no
    // number from matching a key.
    for (qsizetype i = 0; i + 1 < nums.size(); i += 2)
        if (nums.at(i).toInt(-1) == key)
            return objects.resolve(nums.at(i + 1));
    // Goes through all kids in order and does not use /Limits to choose among them, so a key is
    // found even where the limits would not lead to it.
    for (const QJsonValue &kid : objects.resolve(dict.value(QLatin1String("/Kids"))).toArray()) {
        // The depth limit ends the search in a tree that refers back to itself.
        const QJsonValue found = depth < 8 ? parent_tree_entry(objects, kid, key, depth + 1) : QJsonValue();
        if (!found.isUndefined() && !found.isNull())
            return found;
    }
    // Null means the key was not found, which is also how the loop above knows to try the next
    // kid.
    return QJsonValue();
}

} // namespace

// Lets the test data have a column of this type. The macro has to stand at global scope, so it
// comes after the unnamed namespace, whose names can be used here.
Q_DECLARE_METATYPE(Tree)

class TagsTest : public QObject
{
    Q_OBJECT

private slots:
    // The rows differ in whether the stamped page already has an entry in the parent tree, in the
    // tree's shape and in whether the root names the next free key. Where it does not, the save
    // has to find a free key from the tree itself: with key 0 taken, the second page needs another
    // one.
    void stamp_joins_the_structure_tree_data()
    {
        QTest::addColumn<bool>("second_tagged");
        QTest::addColumn<Tree>("tree");
        QTest::addColumn<bool>("next_key");
        QTest::addColumn<int>("page");

        QTest::newRow("page with its parent tree entry") << true << Tree::flat << true << 0;
        QTest::newRow("second page with its entry") << true << Tree::flat << true << 1;
        QTest::newRow("page without /StructParents") << false << Tree::flat << true << 1;
        QTest::newRow("page without /StructParents, no next key") << false << Tree::flat << false << 1;
        QTest::newRow("parent tree of kids with limits") << true << Tree::kids_and_limits << true << 1;
        QTest::newRow("new key into kids with limits") << false << Tree::kids_and_limits << false << 1;
    }

    // Looks at the result twice: through poppler, which shows that a reader can follow the tree,
    // and through qpdf's JSON, which shows the links between page, parent tree and elements one by
    // one.
    void stamp_joins_the_structure_tree()
    {
        QFETCH(bool, second_tagged);
        QFETCH(Tree, tree);
        QFETCH(bool, next_key);
        QFETCH(int, page);

        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("saved.pdf"));
        QVERIFY(fixtures::write_file(path, stamped(tagged_pdf(second_tagged, tree, next_key), page)));
        QCOMPARE(poppler::qpdf_check(path), 0);

        // poppler reads the tree's text through the MCIDs of the content.
        const QString text = QString::fromUtf8(
            poppler::run(QStringLiteral("pdfinfo"), {QStringLiteral("-struct-text"), path}).out);
        QVERIFY2(text.contains(QLatin1String("APPROVED")), qPrintable(text));
        // What was tagged before the save must still be reachable, also on the page that got no
        // stamp.
        QVERIFY2(text.contains(QLatin1String("First words")), qPrintable(text));
        if (second_tagged)
            QVERIFY2(text.contains(QLatin1String("Second words")), qPrintable(text));
        const QString structure = QString::fromUtf8(
            poppler::run(QStringLiteral("pdfinfo"), {QStringLiteral("-struct"), path}).out);
        QVERIFY2(structure.contains(QLatin1String("Figure")), qPrintable(structure));

        // The page's entry of the parent tree lists each element at its
        // MCID, the new ones after the page's own.
        const qpdf_json::Objects objects(path);
        // Checked first, since the lookups below would only give empty values for a file that
        // could not be read.
        QVERIFY(objects.valid());
        QJsonValue page_dict = objects.at(QStringLiteral("/Root/Pages"));
        page_dict = objects.resolve(page_dict.toObject().value(QLatin1String("/Kids")).toArray().at(page));
        const int key = page_dict.toObject().value(QLatin1String("/StructParents")).toInt(-1);
        // A page that came without /StructParents must have been given a key by the save.
        QVERIFY(key >= 0);
        const QJsonValue root = objects.at(QStringLiteral("/Root/StructTreeRoot"));
        const QList<QJsonValue> marked =
            objects.elements(parent_tree_entry(objects, root.toObject().value(QLatin1String("/ParentTree")), key));
        // The first page is tagged in every variant, the second only when asked for.
        const bool had_own = page == 0 || second_tagged;
        // The paragraph, the stamp and the figure, or only the last two on a page that had no
        // marked content.
        QCOMPARE(marked.size(), had_own ? 3 : 2);
        // The two new elements are the last ones, whatever came before them.
        const QJsonObject stamp = marked.at(marked.size() - 2).toObject();
        const QJsonObject figure = marked.at(marked.size() - 1).toObject();
        QCOMPARE(stamp.value(QLatin1String("/S")).toString(), QStringLiteral("/P"));
        // An element's /K must be its own index in the array. With three entries the stamp is at 1
        // and the figure at 2, with two they are at 0 and 1.
        QCOMPARE(stamp.value(QLatin1String("/K")).toInt(-1), int(marked.size()) - 2);
        QCOMPARE(qpdf_json::text(stamp.value(QLatin1String("/ActualText"))), QStringLiteral("APPROVED"));
        QCOMPARE(figure.value(QLatin1String("/S")).toString(), QStringLiteral("/Figure"));
        QCOMPARE(figure.value(QLatin1String("/K")).toInt(-1), int(marked.size()) - 1);
        // A figure has no text to read out, so the alternate text has to say what it is.
        QCOMPARE(qpdf_json::text(figure.value(QLatin1String("/Alt"))), QStringLiteral("Signature"));
        // Both under the document element, after what it held.
        const QList<QJsonValue> kids =
            objects.elements(objects.at(root, QStringLiteral("/K")).toObject().value(QLatin1String("/K")));
        // The document element spans both pages: two paragraphs or one, and the two new elements,
        // on whichever page they were put.
        QCOMPARE(kids.size(), second_tagged ? 4 : 3);
        // Compared by content, so the element reached from the top and the one reached through the
        // parent tree must have equal dictionaries.
        QCOMPARE(kids.at(kids.size() - 2), QJsonValue(stamp));
        QCOMPARE(kids.at(kids.size() - 1), QJsonValue(figure));
        // The next key is past every key.
        QVERIFY(root.toObject().value(QLatin1String("/ParentTreeNextKey")).toInt(-1) > key);
    }

    // A field the stamp takes into the page keeps its place in the tree:
    // its element refers to the drawn field as marked content of the page.
    void flattened_field_keeps_its_element()
    {
        const QByteArray appearance = "1 1 0 rg 0 0 230 60 re f BT /Helv 12 Tf 0 g 4 6 Td (Jane Doe) Tj ET";
        const QByteArray words = "/P <</MCID 0>> BDC BT /F1 12 Tf 72 700 Td (First words) Tj ET EMC";
        // Object 5 is field and widget in one, and element 10 refers to it as a whole object
        // through /OBJR. The parent tree has both kinds of entry: key 0, from the page's
        // /StructParents, leads to an array indexed by MCID, while key 1, from the widget's
        // /StructParent, leads straight to the element.
        const QByteArray pdf = fixtures::assemble({
            "<< /Type /Catalog /Pages 2 0 R /MarkInfo << /Marked true >> /StructTreeRoot 7 0 R "
            "/AcroForm << /Fields [5 0 R] >> >>",
            "<< /Type /Pages /Kids [4 0 R] /Count 1 >>",
            "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> "
            "/Contents 6 0 R /StructParents 0 /Annots [5 0 R] /Tabs /S >>",
            "<< /Type /Annot /Subtype /Widget /FT /Tx /T (name) /V (Jane Doe) /F 4 /Rect [90 560 320 620] "
            "/AP << /N 11 0 R >> /StructParent 1 /P 4 0 R >>",
            "<< /Length " + QByteArray::number(words.size()) + " >>\nstream\n" + words + "\nendstream",
            "<< /Type /StructTreeRoot /K 8 0 R /ParentTree 12 0 R /ParentTreeNextKey 2 >>",
            "<< /Type /StructElem /S /Document /P 7 0 R /K [9 0 R 10 0 R] >>",
            "<< /Type /StructElem /S /P /P 8 0 R /Pg 4 0 R /K 0 >>",
            "<< /Type /StructElem /S /Form /P 8 0 R /Pg 4 0 R /K << /Type /OBJR /Obj 5 0 R >> >>",
            "<< /Type /XObject /Subtype /Form /BBox [0 0 230 60] /Resources << /Font << /Helv 3 0 R >> >> /Length "
                + QByteArray::number(appearance.size()) + " >>\nstream\n" + appearance + "\nendstream",
            "<< /Nums [0 13 0 R 1 10 0 R] >>",
            "[9 0 R]",
        });
        const std::unique_ptr<engine::Document> doc = engine::Document::open_memory(pdf);
        // Nothing here asks for the field to be flattened; it follows from stamping the page and
        // saving it. No image is added, so only one new element is expected below.
        doc->insert_text(0, QPointF(100, 200), QStringLiteral("APPROVED"), 18);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("saved.pdf"));
        QVERIFY(fixtures::write_file(path, doc->save_to_memory(engine::Document::SaveOptions{4, true})));
        QCOMPARE(poppler::qpdf_check(path), 0);
        const QString text = QString::fromUtf8(
            poppler::run(QStringLiteral("pdfinfo"), {QStringLiteral("-struct-text"), path}).out);
        QVERIFY2(text.contains(QLatin1String("APPROVED")), qPrintable(text));
        QVERIFY2(text.contains(QLatin1String("First words")), qPrintable(text));

        const qpdf_json::Objects objects(path);
        QVERIFY(objects.valid());
        // The widget is gone from the page, so a reference to it would lead nowhere.
        QVERIFY(objects.elements(objects.first_page().toObject().value(QLatin1String("/Annots"))).isEmpty());
        const QJsonValue root = objects.at(QStringLiteral("/Root/StructTreeRoot"));
        const QList<QJsonValue> top =
            objects.elements(objects.at(root, QStringLiteral("/K")).toObject().value(QLatin1String("/K")));
        // The paragraph and the form element it had, and the stamp's element after them.
        QCOMPARE(top.size(), 3);
        // Still in second place, so the reading order is unchanged.
        const QJsonObject form = top.at(1).toObject();
        QCOMPARE(form.value(QLatin1String("/S")).toString(), QStringLiteral("/Form"));
        const QJsonObject reference = objects.resolve(form.value(QLatin1String("/K"))).toObject();
        // The element now points at marked content by its number, where it pointed at the widget
        // object before.
        QCOMPARE(reference.value(QLatin1String("/Type")).toString(), QStringLiteral("/MCR"));
        const int mcid = reference.value(QLatin1String("/MCID")).toInt(-1);
        const QList<QJsonValue> marked =
            objects.elements(parent_tree_entry(objects, root.toObject().value(QLatin1String("/ParentTree")), 0));
        // MCID 0 belongs to the page's paragraph, so the field needs a number from 1 up. The upper
        // bound also makes the lookup below valid.
        QVERIFY(mcid >= 1 && mcid < marked.size());
        // The link must hold both ways: the element names the MCID, and the parent tree leads from
        // that MCID back to the element.
        QCOMPARE(marked.at(mcid), QJsonValue(form));
    }

    // A document without a structure tree gets none, nor marked content.
    void untagged_document_stays_untagged()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("saved.pdf"));
        fixtures::Page page;
        page.texts << fixtures::Text{72, 72, 12, QStringLiteral("Plain words")};
        // The same text and image as in the tagged tests, so the only difference is the missing
        // tree.
        QVERIFY(fixtures::write_file(path, stamped(fixtures::make_pdf({page}), 0)));
        QCOMPARE(poppler::qpdf_check(path), 0);
        QCOMPARE(poppler::info_field(path, QStringLiteral("Tagged")), QStringLiteral("no"));
        const qpdf_json::Objects objects(path);
        QVERIFY(objects.valid());
        // Undefined means that the key is absent, which is stricter than an empty tree.
        QVERIFY(objects.at(QStringLiteral("/Root/StructTreeRoot")).isUndefined());
        QVERIFY(!objects.first_page().toObject().contains(QLatin1String("/StructParents")));
        // Shows that the stamp was really drawn; without it, a save that did nothing would pass
        // the checks above.
        QVERIFY(poppler::page_text(path, 1).contains(QLatin1String("APPROVED")));
    }
};

QTEST_MAIN(TagsTest)
#include "tst_tags.moc"
