#include "engine/mupdf_guard.h"
#include "engine/work_budget.h"

#include "engine/allocator.h"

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
fz_stext_page *extract_text(fz_context *ctx, fz_page *page)
{
    fz_stext_page *text = nullptr;
    fz_device *device = nullptr;
    fz_cookie cookie = {};
    const Deadline deadline(&cookie);
    try {
        guarded(
            ctx,
            [&] {
                fz_stext_options options{};
                options.flags = FZ_STEXT_DEHYPHENATE;
                text = fz_new_stext_page(ctx, fz_bound_page(ctx, page));
                device = fz_new_stext_device(ctx, text, &options);
                fz_run_page_contents(ctx, page, device, fz_identity, &cookie);
                fz_close_device(ctx, device);
            },
            [&] { fz_drop_device(ctx, device); });
    } catch (...) {
        fz_drop_stext_page(ctx, text);
        text = nullptr;
        if (!deadline.expired())
            throw;
    }
    // An aborted run can also end without an error, with the text cut short.
    if (deadline.expired()) {
        fz_drop_stext_page(ctx, text);
        throw Timeout(QStringLiteral("This page took too long to search."));
    }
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

// A document of a worker's own, opened from the same bytes as `source`.
struct WorkerDocument
{
    fz_context *ctx;
    fz_document *doc = nullptr;
    ~WorkerDocument() { fz_drop_document(ctx, doc); }

    void open(const Document::Impl &source)
    {
        doc = open_document_from_bytes(ctx, source.bytes, source.magic.constData());
    }
};

} // namespace

QList<QRectF> Page::search(const QString &needle) const
{
    if (needle.isEmpty())
        return {};
    fz_context *ctx = d->ctx();
    const QByteArray utf8 = needle.toUtf8();
    fz_stext_page *text = extract_text(ctx, d->page);
    try {
        QList<QRectF> hits = search_text(ctx, text, utf8);
        fz_drop_stext_page(ctx, text);
        return hits;
    } catch (...) {
        fz_drop_stext_page(ctx, text);
        throw;
    }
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
        fz_stext_page *text = nullptr;
        {
            const std::lock_guard<std::mutex> lock(d->text_mutex);
            text = d->texts[size_t(index)];
        }
        bool kept = text != nullptr;
        if (!text) {
            fz_page *page = nullptr;
            guarded(ctx, [&] { page = fz_load_page(ctx, doc, index); });
            try {
                text = extract_text(ctx, page);
            } catch (...) {
                fz_drop_page(ctx, page);
                throw;
            }
            fz_drop_page(ctx, page);
            const std::size_t size = fz_pool_size(ctx, text->pool);
            const std::lock_guard<std::mutex> lock(d->text_mutex);
            if (d->text_bytes + size <= budget) {
                d->texts[size_t(index)] = text;
                d->text_makers[size_t(index)] = maker;
                d->text_bytes += size;
                kept = true;
            }
        }
        try {
            QList<QRectF> found = search_text(ctx, text, utf8);
            if (!kept)
                fz_drop_stext_page(ctx, text);
            return found;
        } catch (...) {
            if (!kept)
                fz_drop_stext_page(ctx, text);
            throw;
        }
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
    run_in_parallel(d->context, d->ctx(), threads, [&](fz_context *ctx, bool calling_thread) {
        // The calling thread owns the document itself; every other thread
        // opens its own from the same bytes when it first needs a page.
        Context::Solo *maker = calling_thread ? nullptr : d->context->solo_of(ctx);
        WorkerDocument own{ctx};
        bool opened = calling_thread;
        for (int index = next++; index < count && index < first_failure; index = next++) {
            try {
                if (!opened) {
                    own.open(*d);
                    opened = true;
                }
                results[size_t(index)] = search_page(ctx, maker, calling_thread ? d->doc : own.doc, index);
            } catch (const Error &) {
                // Kept as thrown: a page past the work budget stays a Timeout.
                errors[size_t(index)] = std::current_exception();
                int failure = first_failure;
                while (index < failure && !first_failure.compare_exchange_weak(failure, index)) {
                }
            }
        }
    }, true);

    const int failed = first_failure;
    for (int index = 0; index < failed; ++index)
        hits(index, results[size_t(index)]);
    if (failed < count)
        std::rethrow_exception(errors[size_t(failed)]);
}

} // namespace engine
