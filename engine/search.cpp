#include "engine/mupdf_guard.h"
#include "engine/work_budget.h"

#include <vector>

namespace engine {

namespace {

// Room for this many hit quads on the first try; a page that fills it is
// searched again with twice the room, so no hit is ever dropped.
constexpr int first_capacity = 128;
// 4 Mi quads (128 MiB): far beyond any real page, but it keeps the doubling
// from overflowing.
constexpr int max_capacity = 1 << 22;

} // namespace

QList<QRectF> Page::search(const QString &needle) const
{
    QList<QRectF> hits;
    if (needle.isEmpty())
        return hits;

    fz_context *ctx = d->ctx();
    const QByteArray utf8 = needle.toUtf8();
    fz_rect bounds = fz_empty_rect;
    guarded(ctx, [&] { bounds = fz_bound_page(ctx, d->page); });

    // This is MuPDF's own page search (fz_search_page) in two steps, so that
    // the page's interpretation runs under the work budget: the page's
    // structured text is extracted with the options MuPDF's search uses (in
    // 1.21: lines joined at a trailing hyphen, nothing else) from the page's
    // contents, and then searched the library's way (letter case ignored, for
    // one). Each stretch of a hit on one line is one quad. The search fills at
    // most `capacity` quads and says nothing of the ones it had no room for,
    // so a full buffer means "maybe more": the same text is searched again
    // with more room.
    fz_stext_page *text = nullptr;
    fz_device *device = nullptr;
    fz_cookie cookie = {};
    bool expired = false;
    {
        const Deadline deadline(&cookie);
        try {
            guarded(
                ctx,
                [&] {
                    fz_stext_options options = {};
                    options.flags = FZ_STEXT_DEHYPHENATE;
                    text = fz_new_stext_page(ctx, bounds);
                    device = fz_new_stext_device(ctx, text, &options);
                    fz_run_page_contents(ctx, d->page, device, fz_identity, &cookie);
                    fz_close_device(ctx, device);
                },
                [&] { fz_drop_device(ctx, device); });
        } catch (const Error &) {
            fz_drop_stext_page(ctx, text);
            if (!deadline.expired())
                throw;
            text = nullptr;
        }
        expired = deadline.expired();
    }
    if (expired) {
        fz_drop_stext_page(ctx, text);
        throw Timeout(QStringLiteral("This page took too long to search."));
    }

    std::vector<fz_quad> quads;
    int capacity = first_capacity;
    int count = 0;
    try {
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
    } catch (...) {
        fz_drop_stext_page(ctx, text);
        throw;
    }
    fz_drop_stext_page(ctx, text);

    // The quads share fz_bound_page's space; page space starts at the bounds'
    // top-left corner, as the rendered image does.
    hits.reserve(count);
    for (int i = 0; i < count; ++i) {
        const fz_rect r = fz_rect_from_quad(quads[size_t(i)]);
        hits.append(QRectF(QPointF(r.x0 - bounds.x0, r.y0 - bounds.y0), QPointF(r.x1 - bounds.x0, r.y1 - bounds.y0)));
    }
    return hits;
}

} // namespace engine
