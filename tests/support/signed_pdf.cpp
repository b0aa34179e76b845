/*
 * Makes one-page PDFs with a signature field, unsigned or signed by external tools. make_signer
 * has to succeed first, since both signing functions read the key material it leaves in the
 * signer's directory. mutool_signed lets qpdf rewrite the plain file and mutool fill the empty
 * field, while openssl_signed lays out the signature dictionary itself and has openssl produce
 * only the signature bytes. Tool failures travel as text, with an empty string for success, and a
 * failed signing returns an empty byte array.
 */
#include "support/signed_pdf.h"

#include "support/fixtures.h"

#include <QFile>
#include <QList>
#include <QProcess>

namespace signed_pdf {

namespace {

// Runs `program`; its error output when it fails, else an empty string.
QString run(const QString &program, const QStringList &arguments, QByteArray *out = nullptr)
{
    QProcess process;
    process.start(program, arguments);
    // False both when the program could not start and when it is still running after 60 seconds;
    // in the second case the QProcess destructor kills it.
    if (!process.waitForFinished(60000))
        return program + QStringLiteral(" did not run: ") + process.errorString();
    // Copied before the exit check, so `out` can hold partial output after a failure; callers must
    // look at the returned text first.
    if (out)
        *out = process.readAllStandardOutput();
    // An exit code means something only after a normal exit, so a crash is tested separately.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return program + QStringLiteral(" failed: ") + QString::fromUtf8(process.readAllStandardError());
    return QString();
}

QByteArray read(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

const QByteArray page_content = "BT /F1 24 Tf 72 700 Td (Hello signed) Tj ET\n";

// Catalog, pages, page, field, content, font; `field_extra` and
// `catalog_extra` go into the field's and the catalog's dictionaries.
QList<QByteArray> page_objects(const QByteArray &field_extra, const QByteArray &catalog_extra)
{
    // The position in the list is the object number that the references use: the field is 4, the
    // content 5, the font 6. New objects can only go at the end without renumbering.
    return {
        "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [4 0 R] /SigFlags 3 >>" + catalog_extra + " >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 5 0 R"
        " /Resources << /Font << /F1 6 0 R >> >> /Annots [4 0 R] >>",
        "<< /FT /Sig /T (Signature1) /Type /Annot /Subtype /Widget /Rect [0 0 0 0] /F 132 /P 3 0 R" + field_extra
            + " >>",
        "<< /Length " + QByteArray::number(page_content.size()) + " >>\nstream\n" + page_content + "endstream",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
    };
}

} // namespace

void make_signer(Signer &signer)
{
    signer.certificate = signer.dir.filePath(QStringLiteral("cert.pem"));
    signer.key = signer.dir.filePath(QStringLiteral("key.pem"));
    signer.pkcs12 = signer.dir.filePath(QStringLiteral("cert.pfx"));
    // -nodes leaves the key without a passphrase, so the later openssl commands can read it
    // without prompting.
    signer.error = run(QStringLiteral("openssl"),
                       {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                        QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-keyout"), signer.key,
                        QStringLiteral("-out"), signer.certificate, QStringLiteral("-subj"),
                        QStringLiteral("/CN=Stamp Test Signer"), QStringLiteral("-days"), QStringLiteral("2")});
    // The export reads both files of the first command, so it is skipped when that failed and the
    // first error is kept. Its password must match the one mutool_signed passes with -P.
    if (signer.error.isEmpty())
        signer.error = run(QStringLiteral("openssl"),
                           {QStringLiteral("pkcs12"), QStringLiteral("-export"), QStringLiteral("-out"),
                            signer.pkcs12, QStringLiteral("-inkey"), signer.key, QStringLiteral("-in"),
                            signer.certificate, QStringLiteral("-passout"), QStringLiteral("pass:secret")});
}

QByteArray unsigned_pdf()
{
    return fixtures::assemble(page_objects(QByteArray(), QByteArray()), "1.7");
}

QByteArray mutool_signed(Signer &signer, Layout layout, QString *error)
{
    const QString plain = signer.dir.filePath(QStringLiteral("plain.pdf"));
    const QString input = signer.dir.filePath(QStringLiteral("unsigned.pdf"));
    const QString output = signer.dir.filePath(QStringLiteral("signed.pdf"));
    // The file names are the same for every call with one signer, so an earlier result is cleared
    // away first.
    QFile::remove(output);
    if (!fixtures::write_file(plain, unsigned_pdf()))
        return QByteArray();
    // Object streams can only be indexed by a cross-reference stream, so generating them forces
    // that layout, and disabling them gives the classic table. For encryption, "--" ends the
    // options of --encrypt, so the file names after it are not taken as part of them.
    QStringList rewrite;
    if (layout == Layout::table)
        rewrite << QStringLiteral("--object-streams=disable");
    else if (layout == Layout::xref_stream)
        rewrite << QStringLiteral("--object-streams=generate");
    else
        rewrite << QStringLiteral("--encrypt") << QString() << QStringLiteral("owner") << QStringLiteral("256")
                << QStringLiteral("--");
    *error = run(QStringLiteral("qpdf"), rewrite << plain << input);
    // Every signature field is signed when no object is named.
    if (error->isEmpty())
        *error = run(QStringLiteral("mutool"), {QStringLiteral("sign"), QStringLiteral("-s"), signer.pkcs12,
                                                 QStringLiteral("-P"), QStringLiteral("secret"),
                                                 QStringLiteral("-o"), output, input});
    return error->isEmpty() ? read(output) : QByteArray();
}

// The file is built whole with placeholders, then measured, given its byte range, signed and
// filled in. Once the offsets are measured, each replacement must keep its length, or the table
// and the range would point at the wrong bytes.
QByteArray openssl_signed(Signer &signer, int docmdp, QString *error)
{
    // The signature's /Contents is a hole of zeros the signature fills; the
    // byte range, written with fixed widths, covers everything else.
    constexpr int hole = 8192;
    const QByteArray unset_range = "0 0000000000 0000000000 0000000000";
    QByteArray signature = "<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /adbe.pkcs7.detached"
                           " /M (D:20260101000000Z) /ByteRange [" + unset_range + "]";
    // A positive docmdp makes this a certifying signature with that permission level; the
    // catalog's /Perms then names the same object. With 0 both are left out.
    if (docmdp > 0)
        signature += " /Reference [<< /Type /SigRef /TransformMethod /DocMDP /TransformParams"
                     " << /Type /TransformParams /P " + QByteArray::number(docmdp) + " /V /1.2 >> >>]";
    signature += " /Contents <" + QByteArray(hole, '0') + "> >>";
    QList<QByteArray> objects =
        page_objects(" /V 7 0 R", docmdp > 0 ? QByteArray(" /Perms << /DocMDP 7 0 R >>") : QByteArray());
    // Must be the seventh object, because the field's /V and the catalog's /Perms refer to 7 0 R.
    objects << signature;
    QByteArray pdf = fixtures::assemble(objects, "1.7");
    pdf.replace("/Root 1 0 R >>", "/Root 1 0 R /ID [<00112233445566778899aabbccddeeff> "
                                  "<00112233445566778899aabbccddeeff>] >>");
    // The startxref offset is unchanged: the trailer follows the table.

    const qsizetype start = pdf.indexOf("/Contents <" + QByteArray(hole, '0')) + qsizetype(sizeof "/Contents ") - 1;
    // sizeof counts the terminating null, so `start` lands on the "<" itself. The gap holds the
    // 8192 digits and both brackets: a start of 1000 gives an end of 9194.
    const qsizetype end = start + hole + 2;
    // Two pairs of offset and length, before and after the gap. In a file of 10000 bytes with
    // start 1000 they are 0, 1000 and 9194, 806. The padding matches unset_range, so nothing
    // moves.
    const QByteArray range = "0 " + QByteArray::number(start).rightJustified(10, '0') + ' '
                             + QByteArray::number(end).rightJustified(10, '0') + ' '
                             + QByteArray::number(pdf.size() - end).rightJustified(10, '0');
    pdf.replace(pdf.indexOf(unset_range), unset_range.size(), range);

    const QString signed_bytes = signer.dir.filePath(QStringLiteral("range.bin"));
    // The signed data includes the byte range, so this must follow its replacement.
    if (!fixtures::write_file(signed_bytes, pdf.left(start) + pdf.mid(end)))
        return QByteArray();
    // -binary stops openssl from converting line endings, which would change the digest. Without
    // -nodetach the result leaves out the signed data, as the detached subfilter requires.
    QByteArray der;
    *error = run(QStringLiteral("openssl"),
                 {QStringLiteral("cms"), QStringLiteral("-sign"), QStringLiteral("-binary"), QStringLiteral("-in"),
                  signed_bytes, QStringLiteral("-signer"), signer.certificate, QStringLiteral("-inkey"), signer.key,
                  QStringLiteral("-outform"), QStringLiteral("DER"), QStringLiteral("-md"), QStringLiteral("sha256")},
                 &der);
    if (!error->isEmpty())
        return QByteArray();
    const QByteArray hex = der.toHex();
    // Compared in hex digits, two per byte, so the hole takes at most 4096 bytes of DER.
    if (hex.size() > hole) {
        *error = QStringLiteral("the signature does not fit its hole");
        return QByteArray();
    }
    // Skips the "<" and overwrites only as many zeros as there are digits; the rest stay as
    // padding before the ">". With 3000 digits, 5192 zeros remain.
    pdf.replace(start + 1, hex.size(), hex);
    return pdf;
}

} // namespace signed_pdf
