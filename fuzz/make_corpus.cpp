// Writes the fuzzer's seed corpus into the directory named on the command
// line: small documents of the kinds the program meets (plain, several pages,
// rotated, offset boxes, compressed and stamped by the engine itself,
// encrypted by qpdf when it is installed) and small hostile ones. The files
// are committed in fuzz/corpus/; run this again after changing it.

#include "engine/engine.h"
#include "robustness/hostile_files.h"
#include "support/fixtures.h"

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>

namespace {

QDir out;
int written = 0;

void put(const QString &name, const QByteArray &bytes)
{
    if (!fixtures::write_file(out.filePath(name), bytes)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(out.filePath(name)));
        std::exit(1);
    }
    ++written;
}

QByteArray signature_png()
{
    QImage image(40, 20, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    for (int x = 0; x < image.width(); ++x)
        image.setPixel(x, (x * x / 40) % 20, qRgba(17, 24, 39, 255));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

fixtures::Page text_page(double width, double height, const QString &text)
{
    fixtures::Page page;
    page.width = width;
    page.height = height;
    page.texts << fixtures::Text{36, 48, 18, text} << fixtures::Text{36, 90, 10, QStringLiteral("the quick brown fox")};
    return page;
}

// What the engine itself writes: Deflate streams, merged objects, a stamp in
// Helvetica and a PNG signature with its soft mask.
QByteArray stamped(const QByteArray &source)
{
    const auto document = engine::Document::open_memory(source);
    document->insert_text(0, QPointF(72, 100), QStringLiteral("Approved"), 16);
    document->insert_image(0, QRectF(300, 500, 120, 60), signature_png());
    return document->save_to_memory(engine::Document::SaveOptions{});
}

// `source` rewritten by qpdf with `arguments` (before the file names), as
// seed `name`; nothing when qpdf is missing.
void rewritten(const QString &name, const QByteArray &source, const QStringList &arguments)
{
    const QString qpdf = QStandardPaths::findExecutable(QStringLiteral("qpdf"));
    if (qpdf.isEmpty())
        return;
    QTemporaryDir dir;
    const QString in = dir.filePath(QStringLiteral("in.pdf"));
    const QString result = dir.filePath(QStringLiteral("out.pdf"));
    fixtures::write_file(in, source);
    QProcess process;
    process.start(qpdf, arguments + QStringList{in, result});
    process.waitForFinished();
    QFile file(result);
    if (process.exitCode() == 0 && file.open(QIODevice::ReadOnly))
        put(name, file.readAll());
}

void encrypted(const QString &name, const QByteArray &source, const QString &user_password, const QString &bits,
               const QStringList &more = {})
{
    QStringList arguments = more;
    arguments << QStringLiteral("--encrypt") << user_password << QStringLiteral("owner") << bits;
    if (bits == QLatin1String("128"))
        arguments << QStringLiteral("--use-aes=y");  // qpdf refuses RC4 unless told it is weak
    arguments << QStringLiteral("--");
    rewritten(name, source, arguments);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus directory>\n", argv[0]);
        return 2;
    }
    out = QDir(QString::fromLocal8Bit(argv[1]));
    out.mkpath(QStringLiteral("."));

    const QByteArray three = fixtures::make_numbered_pdf(3, 420, 595);
    put(QStringLiteral("one_page.pdf"), fixtures::make_numbered_pdf(1));
    put(QStringLiteral("three_pages_a5.pdf"), three);

    QList<fixtures::Page> turned;
    for (int rotate : {90, 180, 270}) {
        fixtures::Page page = text_page(612, 792, QStringLiteral("Rotated %1").arg(rotate));
        page.rotate = rotate;
        turned << page;
    }
    fixtures::Page offset = text_page(0, 0, QStringLiteral("Offset box"));
    offset.media_box = QRectF(100, 50, 300, 400);
    turned << offset;
    put(QStringLiteral("rotated_and_offset.pdf"), fixtures::make_pdf(turned));

    // Paths, colours, clipping and an inline image in the content stream.
    fixtures::Page drawn = text_page(300, 300, QStringLiteral("Drawn"));
    drawn.raw_content = "q 1 0 0 RG 0 0 1 rg 2 w [4 2] 0 d 20 20 100 60 re B\n"
                        "30 200 m 80 280 150 120 250 260 c S 10 10 200 200 re W n\n"
                        "q 50 0 0 50 150 150 cm BI /W 2 /H 2 /CS /RGB /BPC 8 ID \xFF\x00\x00\x00\xFF\x00\x00\x00\xFF"
                        "\xFF\xFF\xFF EI Q Q\n";
    put(QStringLiteral("drawn.pdf"), fixtures::make_pdf({drawn}));

    // Stray restores (a Q with no q open) after state the text relies on.
    fixtures::Page stray_in_text = text_page(612, 792, QStringLiteral("Stray restore"));
    stray_in_text.raw_content = "BT /F1 18 Tf Q 72 600 Td (Kept words) Tj ET";
    fixtures::Page stray_scaled = text_page(612, 792, QStringLiteral("Scaled"));
    stray_scaled.raw_content = "0.5 0 0 0.5 0 0 cm BT /F1 36 Tf Q 3 Tr 50 Tz 1 0 0 1 144 1200 Tm (Kept words) Tj ET";
    put(QStringLiteral("stray_restores.pdf"), fixtures::make_pdf({stray_in_text, stray_scaled}));

    // A contents array naming objects the file lacks, under numbers the
    // objects a stamp adds would take.
    const QByteArray kept = "BT /F1 18 Tf 72 700 Td (Kept words) Tj ET\n";
    put(QStringLiteral("missing_contents.pdf"),
        fixtures::assemble({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 << "
                            "/Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >> /Contents [4 0 R 5 0 R "
                            "6 0 R 7 0 R 8 0 R 9 0 R 10 0 R 11 0 R 12 0 R] >>",
                            "<< /Length " + QByteArray::number(kept.size()) + " >>\nstream\n" + kept + "endstream"}));

    // A word hyphenated across two lines: MuPDF's search joins it up.
    fixtures::Page hyphenated;
    hyphenated.texts << fixtures::Text{72, 200, 12, QStringLiteral("an exam-")}
                     << fixtures::Text{72, 214, 12, QStringLiteral("ple here")};
    put(QStringLiteral("hyphenated.pdf"), fixtures::make_pdf({hyphenated}));

    put(QStringLiteral("stamped_compressed.pdf"), stamped(three));
    encrypted(QStringLiteral("encrypted_no_user_password.pdf"), three, QString(), QStringLiteral("128"));
    encrypted(QStringLiteral("encrypted_user_password_aes256.pdf"), fixtures::make_numbered_pdf(1),
              QStringLiteral("secret"), QStringLiteral("256"));
    // Objects packed into object streams, which a save writes back packed.
    rewritten(QStringLiteral("object_streams.pdf"), three, {QStringLiteral("--object-streams=generate")});
    encrypted(QStringLiteral("encrypted_object_streams.pdf"), three, QString(), QStringLiteral("128"),
              {QStringLiteral("--object-streams=generate")});

    put(QStringLiteral("page_tree_cycle.pdf"), hostile::page_tree_cycle());
    put(QStringLiteral("count_claims_max.pdf"), hostile::claimed_page_count("2147483647"));
    put(QStringLiteral("inner_counts_wrong.pdf"), hostile::claimed_inner_counts("5", "-1", "9"));
    put(QStringLiteral("tree_replaced_by_rebuild.pdf"), hostile::tree_replaced_by_rebuild("2147483647"));
    put(QStringLiteral("fallback_font.pdf"), hostile::damaged_font("<< /Type /Font /Subtype /Type3 >>"));
    put(QStringLiteral("parent_cycle.pdf"), hostile::parent_cycle());
    put(QStringLiteral("huge_media_box.pdf"), hostile::with_media_box("[0 0 14400000 14400000]"));
    put(QStringLiteral("negative_media_box.pdf"), hostile::with_media_box("[612 792 0 0]"));
    put(QStringLiteral("zero_media_box.pdf"), hostile::with_media_box("[0 0 0 0]"));
    put(QStringLiteral("rotate_45.pdf"), hostile::with_rotate("45"));
    put(QStringLiteral("deep_nesting.pdf"), hostile::deep_nesting(200));
    put(QStringLiteral("small_content_bomb.pdf"), hostile::content_bomb(std::uint64_t(1) << 20));
    put(QStringLiteral("image_claims_65535_square.pdf"), hostile::image_bomb(65535, 65535, std::uint64_t(1) << 16));
    const QByteArray plain = fixtures::make_numbered_pdf(2);
    put(QStringLiteral("truncated_in_xref.pdf"), plain.left(plain.lastIndexOf("xref") + 20));
    put(QStringLiteral("flipped_bytes.pdf"), hostile::flip_bytes(plain, 7, 12));

    std::printf("%d files in %s\n", written, qPrintable(out.absolutePath()));
    return 0;
}
