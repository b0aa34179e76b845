#include "engine/allocator.h"
#include "engine/mupdf/budget.h"
#include "engine/mupdf/workers.h"
#include "engine/read/document.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <vector>

namespace engine {

namespace {

// Room for this many hit quads on the first try; a page that fills it is
// searched again with twice the room, so no hit is ever dropped.
constexpr int first_capacity = 128;
// 4 Mi quads (128 MiB): far beyond any real page, but it keeps the doubling
// from overflowing.
constexpr int max_capacity = 1 << 22;

// The most the kept texts of one document take: an eighth of the memory cap,
// at most 512 MiB.
std::size_t text_budget()
{
    return std::size_t(std::min<std::uint64_t>(memory_cap() / 8, std::uint64_t(512) << 20));
}

// The page's structured text the way MuPDF's own page search extracts it (in
// 1.21: the page's contents without annotations, lines joined at a trailing
// hyphen, nothing else), under the work budget: past it, Timeout.
Owned<fz_stext_page> extract_text(fz_context *ctx, fz_page *page)
{
    Owned<fz_stext_page> text(ctx);
    within_budget(QStringLiteral("This page took too long to search."), [&](fz_cookie *cookie) {
        Owned<fz_device> device(ctx);
        guarded(ctx, [&] {
            fz_stext_options options{};
            options.flags = FZ_STEXT_DEHYPHENATE;
            text = fz_new_stext_page(ctx, fz_bound_page(ctx, page));
            device = fz_new_stext_device(ctx, text.get(), &options);
            fz_run_page_contents(ctx, page, device.get(), fz_identity, cookie);
            fz_close_device(ctx, device.get());
        });
    });
    return text;
}

// Every hit of the needle (UTF-8) in `text`, matched as MuPDF's page search
// matches (letter case ignored, for one), as page-space rectangles.
QList<QRectF> search_text(fz_context *ctx, fz_stext_page *text, const QByteArray &utf8)
{
    // Each stretch of a hit on one line is one quad. MuPDF fills at most
    // `capacity` quads and says nothing of the ones it had no room for, so a
    // full buffer means "maybe more".
    std::vector<fz_quad> quads;
    int capacity = first_capacity;
    int count = 0;
    for (;;) {
        quads.assign(size_t(capacity), fz_quad{});
        fz_quad *buffer = quads.data();
        guarded(ctx, [&] { count = fz_search_stext_page(ctx, text, utf8.constData(), nullptr, buffer, capacity); });
        if (count < capacity)
            break;
        if (capacity >= max_capacity)
            throw Error(QStringLiteral("Too many search hits on one page"));
        capacity *= 2;
    }

    // The quads share fz_bound_page's space (the text's media box); page
    // space starts at the bounds' top-left corner, as the rendered image does.
    const fz_rect bounds = text->mediabox;
    QList<QRectF> hits;
    hits.reserve(count);
    for (int i = 0; i < count; ++i) {
        const fz_rect r = fz_rect_from_quad(quads[size_t(i)]);
        hits.append(QRectF(QPointF(r.x0 - bounds.x0, r.y0 - bounds.y0), QPointF(r.x1 - bounds.x0, r.y1 - bounds.y0)));
    }
    return hits;
}

} // namespace

QList<QRectF> Page::search(const QString &needle) const
{
    if (needle.isEmpty())
        return {};
    const QByteArray utf8 = needle.toUtf8();
    const Owned<fz_stext_page> text = extract_text(d->ctx(), d->page);
    return search_text(d->ctx(), text.get(), utf8);
}

void Document::search_pages(const QString &needle,
                            const std::function<void(int index, const QList<QRectF> &hits)> &hits) const
{
    const int count = page_count();
    if (needle.isEmpty()) {
        for (int index = 0; index < count; ++index)
            hits(index, {});
        return;
    }
    const QByteArray utf8 = needle.toUtf8();
    {
        const std::lock_guard<std::mutex> lock(d->text_mutex);
        if (d->texts.size() != size_t(count)) {
            d->texts.resize(size_t(count), nullptr);
            d->text_makers.resize(size_t(count), nullptr);
        }
    }
    const std::size_t budget = text_budget();

    // One page, on a thread with its context and its document: the kept
    // text when there is one, else the page loaded and its text extracted
    // (and kept while the budget allows).
    const auto search_page = [&](fz_context *ctx, Context::Solo *maker, fz_document *doc,
                                 int index) -> QList<QRectF> {
        fz_stext_page *kept = nullptr;
        {
            const std::lock_guard<std::mutex> lock(d->text_mutex);
            kept = d->texts[size_t(index)];
        }
        if (kept)
            return search_text(ctx, kept, utf8);
        Owned<fz_page> page(ctx);
        guarded(ctx, [&] { page = fz_load_page(ctx, doc, index); });
        Owned<fz_stext_page> text = extract_text(ctx, page.get());
        QList<QRectF> found = search_text(ctx, text.get(), utf8);
        const std::size_t size = fz_pool_size(ctx, text->pool);
        const std::lock_guard<std::mutex> lock(d->text_mutex);
        if (d->text_bytes + size <= budget) {
            d->texts[size_t(index)] = text.release();
            d->text_makers[size_t(index)] = maker;
            d->text_bytes += size;
        }
        return found;
    };

    // Pages are taken in ascending order by whichever thread is free; each
    // page's hits land in its own slot. A failure stops the taking of pages
    // after it; pages before it are still searched, so that everything before
    // the first failing page is reported.
    std::vector<QList<QRectF>> results(static_cast<size_t>(count));
    std::vector<std::exception_ptr> errors(static_cast<size_t>(count));
    std::atomic<int> next{0};
    std::atomic<int> first_failure{count};
    const bool from_bytes = !d->bytes.isEmpty();
    const int threads = from_bytes ? std::min(core_count(), count) : 1;
    // Workers extract in solo contexts, so that they do not meet on MuPDF's
    // locks at every character (see Context::Solo).
    run_in_parallel(*d->context, d->ctx(), threads, [&](fz_context *ctx, bool calling_thread) {
        // The calling thread owns the document itself; every other thread
        // opens its own from the same bytes when it first needs a page.
        Context::Solo *maker = calling_thread ? nullptr : d->context->solo_of(ctx);
        Owned<fz_document> own(ctx);
        for (int index = next++; index < count && index < first_failure; index = next++) {
            try {
                if (!calling_thread && !own)
                    own = open_document_from_bytes(ctx, d->bytes, d->magic.constData()).release();
                results[size_t(index)] = search_page(ctx, maker, calling_thread ? d->doc : own.get(), index);
            } catch (...) {
                // Kept as thrown: a page past the work budget stays a Timeout.
                errors[size_t(index)] = std::current_exception();
                int failure = first_failure;
                while (index < failure && !first_failure.compare_exchange_weak(failure, index)) {
                }
            }
        }
    }, ContextKind::solo);

    const int failed = first_failure;
    for (int index = 0; index < failed; ++index)
        hits(index, results[size_t(index)]);
    if (failed < count)
        std::rethrow_exception(errors[size_t(failed)]);
}

} // namespace engine
