#include "engine/display_list.h"

#include "engine/mupdf_guard.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>

namespace engine {

QList<QRect> raster_cells(const QSize &image, const QRect &area)
{
    QList<QRect> cells;
    const QRect wanted = area.intersected(QRect(QPoint(0, 0), image));
    if (wanted.isEmpty())
        return cells;
    const int first_row = wanted.top() / raster_cell;
    const int last_row = wanted.bottom() / raster_cell;
    const int first_column = wanted.left() / raster_cell;
    const int last_column = wanted.right() / raster_cell;
    for (int row = first_row; row <= last_row; ++row)
        for (int column = first_column; column <= last_column; ++column)
            cells.append(QRect(column * raster_cell, row * raster_cell, raster_cell, raster_cell)
                             .intersected(QRect(QPoint(0, 0), image)));
    return cells;
}

struct DisplayList::Impl
{
    std::shared_ptr<Context> context;
    fz_display_list *list = nullptr;
    fz_rect bounds = fz_empty_rect;
    ~Impl()
    {
        if (!list)
            return;
        // The last reference may go on any thread.
        const ContextLease lease(*context);
        fz_drop_display_list(lease.get(), list);
    }
};

namespace {

// The device box of the page at `scale`: the pixels of the page image, in
// device space (it need not start at the origin).
fz_irect image_box(const fz_rect &bounds, double scale)
{
    return fz_round_rect(fz_transform_rect(bounds, fz_scale(float(scale), float(scale))));
}

void check_image_size(qint64 w, qint64 h, double scale)
{
    if (!(scale > 0) || w < 1 || h < 1)
        throw Error(QStringLiteral("Page has no area to render"));
    if (w > max_render_side || h > max_render_side || w * h > max_render_pixels)
        throw Error(QStringLiteral("Page is too large to render at this scale"));
}

// Draws the list through the page's matrix at `scale` into `pixmap`, whose box
// says which device pixels it holds; the pixmap is cleared to white first.
// MuPDF's scan converter clips every edge to the pixmap's box, so the box must
// be exactly one raster cell for the pixels to be the page image's. `cookie`
// may be null.
void draw(fz_context *ctx, fz_display_list *list, double scale, fz_pixmap *pixmap, fz_cookie *cookie)
{
    const fz_matrix ctm = fz_scale(float(scale), float(scale));
    fz_device *device = nullptr;
    guarded(
        ctx,
        [&] {
            fz_clear_pixmap_with_value(ctx, pixmap, 0xFF);
            // The draw device carries the matrix, as for a page drawn
            // directly. The list is culled to the pixmap's box (in page
            // space, a pixel wider on every side, so that no rounding drops
            // an item that touches it).
            const fz_irect box = fz_pixmap_bbox(ctx, pixmap);
            const fz_rect device_box =
                fz_make_rect(float(box.x0 - 1), float(box.y0 - 1), float(box.x1 + 1), float(box.y1 + 1));
            const fz_rect scissor = fz_transform_rect(device_box, fz_invert_matrix(ctm));
            device = fz_new_draw_device(ctx, ctm, pixmap);
            fz_run_display_list(ctx, list, device, fz_identity, scissor, cookie);
            fz_close_device(ctx, device);
        },
        [&] { fz_drop_device(ctx, device); });
}

// Rasterizes the raster cell `cell` (image coordinates) into `target`, whose
// box holds image pixels from `origin` (the page image's device origin) on:
// directly into the target where it holds the whole cell, else through a
// pixmap of the cell's own whose overlap with the target is copied.
void draw_cell(fz_context *ctx, fz_display_list *list, double scale, const fz_irect &origin, fz_pixmap *target,
               const QRect &cell, fz_cookie *cookie)
{
    const fz_irect box{origin.x0 + cell.left(), origin.y0 + cell.top(), origin.x0 + cell.left() + cell.width(),
                       origin.y0 + cell.top() + cell.height()};
    fz_irect target_box = fz_empty_irect;
    guarded(ctx, [&] { target_box = fz_pixmap_bbox(ctx, target); });
    const fz_irect overlap = fz_intersect_irect(box, target_box);
    if (fz_is_empty_irect(overlap))
        return;
    const bool inside = overlap.x0 == box.x0 && overlap.y0 == box.y0 && overlap.x1 == box.x1 && overlap.y1 == box.y1;
    fz_pixmap *part = nullptr;
    guarded(ctx, [&] {
        if (inside) {
            // A view of the cell's pixels inside the target, rows the
            // target's stride apart.
            const int stride = fz_pixmap_stride(ctx, target);
            unsigned char *samples = fz_pixmap_samples(ctx, target) + std::ptrdiff_t(box.y0 - target_box.y0) * stride
                                     + std::ptrdiff_t(box.x0 - target_box.x0) * 3;
            part = fz_new_pixmap_with_data(ctx, fz_device_rgb(ctx), box.x1 - box.x0, box.y1 - box.y0, nullptr, 0,
                                           stride, samples);
            part->x = box.x0;
            part->y = box.y0;
        } else {
            part = fz_new_pixmap_with_bbox(ctx, fz_device_rgb(ctx), box, nullptr, 0);
        }
    });
    try {
        draw(ctx, list, scale, part, cookie);
        if (!inside) {
            unsigned char *to = fz_pixmap_samples(ctx, target);
            const unsigned char *from = fz_pixmap_samples(ctx, part);
            const std::ptrdiff_t to_stride = fz_pixmap_stride(ctx, target);
            const std::ptrdiff_t from_stride = fz_pixmap_stride(ctx, part);
            const size_t row_bytes = size_t(overlap.x1 - overlap.x0) * 3;
            for (int y = overlap.y0; y < overlap.y1; ++y)
                std::memcpy(to + (y - target_box.y0) * to_stride + (overlap.x0 - target_box.x0) * 3,
                            from + (y - box.y0) * from_stride + (overlap.x0 - box.x0) * 3, row_bytes);
        }
    } catch (...) {
        fz_drop_pixmap(ctx, part);
        throw;
    }
    fz_drop_pixmap(ctx, part);
}

// An image over the pixmap's samples, which drops the pixmap (through a leased
// context, on whatever thread the image's last copy goes) when it is done.
QImage image_over(const std::shared_ptr<Context> &context, fz_context *ctx, fz_pixmap *pixmap)
{
    struct Samples
    {
        std::shared_ptr<Context> context;
        fz_pixmap *pixmap;
    };
    auto *samples = new Samples{context, pixmap};
    const auto release = [](void *info) {
        auto *held = static_cast<Samples *>(info);
        {
            const ContextLease lease(*held->context);
            fz_drop_pixmap(lease.get(), held->pixmap);
        }
        delete held;
    };
    QImage image(fz_pixmap_samples(ctx, pixmap), fz_pixmap_width(ctx, pixmap), fz_pixmap_height(ctx, pixmap),
                 qsizetype(fz_pixmap_stride(ctx, pixmap)), QImage::Format_RGB888, release, samples);
    if (image.isNull()) {
        release(samples);
        throw Error(QStringLiteral("Out of memory for the page image"));
    }
    return image;
}

} // namespace

int raster_threads()
{
    return core_count();
}

DisplayList::DisplayList(std::unique_ptr<Impl> impl) : d(std::move(impl)) {}
DisplayList::~DisplayList() = default;

std::shared_ptr<const DisplayList> DisplayList::record(const Page &page)
{
    auto impl = std::make_unique<Impl>();
    impl->context = page.impl().context;
    fz_context *ctx = page.impl().ctx();
    fz_page *source = page.impl().page;
    fz_display_list *list = nullptr;
    fz_rect bounds = fz_empty_rect;
    guarded(ctx, [&] {
        bounds = fz_bound_page(ctx, source);
        list = fz_new_display_list_from_page(ctx, source);
    });
    impl->list = list;
    impl->bounds = bounds;
    return std::make_shared<const DisplayList>(std::move(impl));
}

QRectF DisplayList::bounds() const
{
    return QRectF(QPointF(d->bounds.x0, d->bounds.y0), QPointF(d->bounds.x1, d->bounds.y1));
}

QSize DisplayList::image_size(double scale) const
{
    const fz_irect box = image_box(d->bounds, scale);
    const qint64 w = qint64(box.x1) - box.x0;
    const qint64 h = qint64(box.y1) - box.y0;
    check_image_size(w, h, scale);
    return QSize(int(w), int(h));
}

QImage DisplayList::render(double scale, const QRect &area) const
{
    return render_list_area(*this, scale, area, 1, nullptr);
}

QImage DisplayList::render_parallel(double scale) const
{
    return render_list_area(*this, scale, QRect(QPoint(0, 0), image_size(scale)), raster_threads(), nullptr);
}

QImage render_list_area(const DisplayList &display_list, double scale, const QRect &area, int threads,
                        fz_cookie *cookie)
{
    const DisplayList::Impl *d = &display_list.impl();
    const QSize size = display_list.image_size(scale);
    if (area.isEmpty())
        throw Error(QStringLiteral("Nothing to render"));
    check_image_size(area.width(), area.height(), scale);
    const fz_irect origin = image_box(d->bounds, scale);
    const fz_irect box{origin.x0 + area.left(), origin.y0 + area.top(), origin.x0 + area.left() + area.width(),
                       origin.y0 + area.top() + area.height()};
    const QList<QRect> cells = raster_cells(size, area);

    const ContextLease lease(*d->context);
    fz_context *ctx = lease.get();
    fz_pixmap *target = nullptr;
    guarded(ctx, [&] {
        target = fz_new_pixmap_with_bbox(ctx, fz_device_rgb(ctx), box, nullptr, 0);
        // White where no cell reaches (beyond the page image).
        fz_clear_pixmap_with_value(ctx, target, 0xFF);
    });

    // Each thread takes the next cell not taken yet; the first failure stops
    // them all and is the one reported.
    std::atomic<int> next{0};
    std::atomic<bool> failed{false};
    std::mutex error_mutex;
    QString error_message;
    fz_display_list *list = d->list;
    run_in_parallel(d->context, ctx, std::min(threads, int(cells.size())), [&](fz_context *worker, bool) {
        try {
            for (int i = next++; i < cells.size() && !failed; i = next++)
                draw_cell(worker, list, scale, origin, target, cells[i], cookie);
        } catch (const Error &error) {
            const std::lock_guard<std::mutex> lock(error_mutex);
            if (!failed.exchange(true))
                error_message = error.message();
        }
    });

    if (failed) {
        fz_drop_pixmap(ctx, target);
        throw Error(error_message);
    }
    return image_over(d->context, ctx, target);
}

} // namespace engine
