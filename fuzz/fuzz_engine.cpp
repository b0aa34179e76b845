// libFuzzer target for the engine: whatever bytes it is given are opened as a
// PDF and taken down every path the program takes a document down (bounds, a
// small render, a search, serializing, reopening the copy, a text stamp, a
// signature image, saving). Every failure must come out as engine::Error; a
// crash, a sanitizer report, a leak or an allocation past libFuzzer's limits
// is a finding.

#include "engine/allocator.h"
#include "engine/engine.h"
#include "output/save.h"

#include <QByteArray>
#include <QImage>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace {

// Pages looked at per input; the rest only count.
constexpr int pages_to_visit = 3;
// A render's longer side, in pixels: enough to run every drawing path while
// keeping the executions fast.
constexpr double render_side = 64;
// MuPDF's cap while fuzzing, below libFuzzer's RSS limit (2 GiB by default) so
// that a runaway allocation inside MuPDF is refused by the engine (and has to
// come out as an error), while one outside it shows up as an OOM finding.
constexpr std::uint64_t fuzz_memory_cap = std::uint64_t(768) << 20;
// The work budget while fuzzing: an input that makes a page draw or search for
// long is abandoned after this much (and has to come out as an error) instead
// of stalling the run for the program's 20 s per page.
constexpr int fuzz_work_budget_ms = 2000;

QByteArray signature;

// The kind of image the signature pad makes: ARGB32, transparent where there
// is no ink, a diagonal stroke.
QImage signature_image()
{
    QImage image(48, 24, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    for (int x = 0; x < image.width(); ++x)
        image.setPixel(x, x / 2, qRgba(17, 24, 39, 255));
    return image;
}

void visit_page(const engine::Document &document, int index)
{
    const auto page = document.load_page(index);
    const QRectF bounds = page->bounds();
    const QSizeF size = page->size();
    (void)bounds;
    const double longest = std::max(size.width(), size.height());
    // The renderer refuses what it cannot draw (no area, too large, a scale
    // that is not positive): ask for it anyway, the refusal is an error path too.
    const double scale = std::isfinite(longest) && longest > 0 ? render_side / longest : 1.0;
    try {
        const QImage image = page->render(scale);
        (void)image;
    } catch (const engine::Error &) {
    }
    try {
        const QList<QRectF> hits = page->search(QStringLiteral("the"));
        (void)hits;
    } catch (const engine::Error &) {
    }
}

void stamp_and_save(const engine::Document &document)
{
    // The copy is opened from the document's own file image, as "Save PDF"
    // makes it, so that a document read with object streams is written with
    // them.
    const auto copy = engine::Document::open_memory(document.bytes());
    const int count = copy->page_count();
    if (count > 0) {
        try {
            copy->insert_text(0, QPointF(72, 72), QStringLiteral("Approved \u00e9\u20ac"), 14);
        } catch (const engine::Error &) {
        }
        try {
            copy->insert_image(count - 1, QRectF(100, 120, 96, 48), signature);
        } catch (const engine::Error &) {
        }
    }
    const QByteArray saved = copy->save_to_memory(engine::Document::SaveOptions{});
    // Every save checks what it wrote against the copy before using it.
    engine::check_written(saved, *copy);
    // The saved file is what the program opens next.
    const auto again = engine::Document::open_memory(saved);
    (void)again->page_count();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    engine::set_memory_cap(fuzz_memory_cap);
    engine::set_work_budget_ms(fuzz_work_budget_ms);
    // Encoded as saving encodes a placed signature.
    signature = signature_png(signature_image());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    try {
        const auto document = engine::Document::open_memory(bytes);
        if (document->needs_password())
            return 0;
        const int count = document->page_count();
        for (int index = 0; index < std::min(count, pages_to_visit); ++index) {
            try {
                visit_page(*document, index);
            } catch (const engine::Error &) {
            }
        }
        stamp_and_save(*document);
    } catch (const engine::Error &) {
    }
    return 0;
}
