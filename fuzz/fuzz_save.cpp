// libFuzzer target for saving: whatever bytes it is given are opened as the
// program opens a file, stamped and saved as "Save PDF" saves (a copy from
// the serialized document, a text stamp, a signature, the written file
// checked against the copy and the open document), and the saved file is
// opened again. A save that the check lets through must give the file the
// program then shows: as many pages, every character of each page's text
// still there, and the stamp's text on its page. A save that fails with
// engine::Error is a refusal, not a finding; anything else that goes wrong
// aborts, so that libFuzzer keeps the input.

#include "engine/allocator.h"
#include "engine/engine.h"
#include "output/save.h"

#include <QByteArray>
#include <QHash>
#include <QImage>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

// Pages stamped and compared per input; the rest are only counted.
constexpr int pages_to_compare = 4;
// Below libFuzzer's RSS limit, as for the engine's target.
constexpr std::uint64_t fuzz_memory_cap = std::uint64_t(768) << 20;
constexpr int fuzz_work_budget_ms = 2000;

const QString stamp_text = QStringLiteral("Qz7 Approved");
QByteArray signature;

[[noreturn]] void finding(const char *what, int page)
{
    std::fprintf(stderr, "fuzz_save: %s (page %d)\n", what, page + 1);
    std::abort();
}

// How often each character other than white space occurs in `text`: text
// extraction may order a page's lines differently once a stamp is among
// them, but it must not lose a character.
QHash<char32_t, int> characters(const QString &text)
{
    QHash<char32_t, int> counts;
    for (char32_t c : text.toUcs4())
        if (!QChar::isSpace(c))
            ++counts[c];
    return counts;
}

bool holds(const QHash<char32_t, int> &outer, const QHash<char32_t, int> &inner)
{
    for (auto it = inner.begin(); it != inner.end(); ++it)
        if (outer.value(it.key()) < it.value())
            return false;
    return true;
}

// The page's text, or nothing when it cannot be read (then nothing is
// compared).
bool page_text(const engine::Document &document, int index, QString &text)
{
    try {
        text = document.load_page(index)->text();
        return true;
    } catch (const engine::Error &) {
        return false;
    }
}

QImage signature_image()
{
    QImage image(48, 24, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    for (int x = 0; x < image.width(); ++x)
        image.setPixel(x, x / 2, qRgba(17, 24, 39, 255));
    return image;
}

void save_and_compare(const engine::Document &opened)
{
    const int count = opened.page_count();
    if (count <= 0)
        return;
    const int compared = std::min(count, pages_to_compare);
    // Recorded before anything else reads the document, as "Save PDF" records
    // it: reading a damaged file can make MuPDF rebuild it into another
    // document (other pages, fewer of them), which the check must then see.
    const engine::AsOpened as_opened = engine::AsOpened::record(opened);

    auto copy = engine::Document::open_memory(opened.serialize());
    QList<bool> stamped(compared, false);
    for (int index = 0; index < compared; ++index) {
        try {
            copy->insert_text(index, QPointF(72, 96), stamp_text, 14);
            stamped[index] = true;
        } catch (const engine::Error &) {
        }
    }
    try {
        copy->insert_image(count - 1, QRectF(100, 120, 96, 48), signature);
    } catch (const engine::Error &) {
    }
    const QByteArray saved = copy->save_to_memory(engine::Document::SaveOptions{});
    // What "Save PDF" checks before the file takes the destination's place.
    engine::check_written(saved, *copy, as_opened);
    // The program closes the copy before it opens the saved file.
    copy.reset();

    const auto reopened = engine::Document::open_memory(saved);
    if (reopened->needs_password())
        finding("the saved file needs a password", -1);
    if (reopened->page_count() != count)
        finding("the saved file has another page count", -1);
    const QHash<char32_t, int> stamp = characters(stamp_text);
    for (int index = 0; index < compared; ++index) {
        QString before;
        QString after;
        if (!page_text(opened, index, before))
            continue;
        if (!page_text(*reopened, index, after))
            finding("the saved page's text cannot be read", index);
        const QHash<char32_t, int> now = characters(after);
        if (!holds(now, characters(before)))
            finding("the saved page lost text", index);
        // A page whose content MuPDF stops reading before its end refuses
        // the stamp (it would not show), so every stamp that went in shows.
        if (stamped[index] && !holds(now, stamp))
            finding("the saved page lost its stamp", index);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    engine::set_memory_cap(fuzz_memory_cap);
    engine::set_work_budget_ms(fuzz_work_budget_ms);
    signature = signature_png(signature_image());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    try {
        const auto document = engine::Document::open_memory(bytes);
        // The program opens only what needs no password and has pages.
        if (document->needs_password() || document->page_count() == 0)
            return 0;
        save_and_compare(*document);
    } catch (const engine::Error &) {
    }
    return 0;
}
