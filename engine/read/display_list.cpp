#include "engine/display_list.h"

#include "engine/mupdf/budget.h"
#include "engine/mupdf/workers.h"
#include "engine/read/document.h"

#include <atomic>
#include <vector>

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

QString overdue_drawing()
{
    return QStringLiteral("This page took too long to draw.");
}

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

// Rasterizes the raster cell `cell` (image coordinates) into `target`, whose
// box holds image pixels from `origin` (the page image's device origin) on
// and takes in the whole cell: through a pixmap over the cell's pixels in
// the target, cleared to white first. MuPDF's scan converter clips every edge
// to the pixmap's box, so the box is exactly the cell, for the pixels to be
// the page image's. `cookie` may be null.
void draw_cell(fz_context *ctx, fz_display_list *list, double scale, const fz_irect &origin, fz_pixmap *target,
               const QRect &cell, fz_cookie *cookie)
{
    const fz_matrix ctm = fz_scale(float(scale), float(scale));
    const fz_irect box{origin.x0 + cell.left(), origin.y0 + cell.top(), origin.x0 + cell.left() + cell.width(),
                       origin.y0 + cell.top() + cell.height()};
    Owned<fz_pixmap> part(ctx);
    Owned<fz_device> device(ctx);
    guarded(ctx, [&] {
        // A view of the cell's pixels inside the target, rows the target's
        // stride apart.
        const fz_irect target_box = fz_pixmap_bbox(ctx, target);
        const int stride = fz_pixmap_stride(ctx, target);
        unsigned char *samples = fz_pixmap_samples(ctx, target) + std::ptrdiff_t(box.y0 - target_box.y0) * stride
                                 + std::ptrdiff_t(box.x0 - target_box.x0) * 3;
        part = fz_new_pixmap_with_data(ctx, fz_device_rgb(ctx), box.x1 - box.x0, box.y1 - box.y0, nullptr, 0,
                                       stride, samples);
        part->x = box.x0;
        part->y = box.y0;
        fz_clear_pixmap_with_value(ctx, part.get(), 0xFF);
        // The draw device carries the matrix, as for a page drawn directly.
        // The list is culled to the cell (in page space, a pixel wider on
        // every side, so that no rounding drops an item that touches it).
        const fz_rect device_box =
            fz_make_rect(float(box.x0 - 1), float(box.y0 - 1), float(box.x1 + 1), float(box.y1 + 1));
        const fz_rect scissor = fz_transform_rect(device_box, fz_invert_matrix(ctm));
        device = fz_new_draw_device(ctx, ctm, part.get());
        fz_run_display_list(ctx, list, device.get(), fz_identity, scissor, cookie);
        fz_close_device(ctx, device.get());
    });
}

// An image over the pixmap's samples, which drops the pixmap (through a leased
// context, on whatever thread the image's last copy goes) when it is done.
QImage image_over(const std::shared_ptr<Context> &context, Owned<fz_pixmap> pixmap)
{
    struct Samples
    {
        std::shared_ptr<Context> context;
        fz_pixmap *pixmap;
    };
    fz_context *ctx = pixmap.context();
    const int width = fz_pixmap_width(ctx, pixmap.get());
    const int height = fz_pixmap_height(ctx, pixmap.get());
    const int stride = fz_pixmap_stride(ctx, pixmap.get());
    unsigned char *data = fz_pixmap_samples(ctx, pixmap.get());
    auto *samples = new Samples{context, pixmap.release()};
    const auto release = [](void *info) {
        auto *held = static_cast<Samples *>(info);
        {
            const ContextLease lease(*held->context);
            fz_drop_pixmap(lease.get(), held->pixmap);
        }
        delete held;
    };
    QImage image(data, width, height, qsizetype(stride), QImage::Format_RGB888, release, samples);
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
    Owned<fz_display_list> list(ctx);
    fz_rect bounds = fz_empty_rect;
    // As fz_new_display_list_from_page records, with a cookie that the work
    // budget's watchdog can abort.
    within_budget(overdue_drawing(), [&](fz_cookie *cookie) {
        Owned<fz_device> device(ctx);
        guarded(ctx, [&] {
            bounds = fz_bound_page(ctx, source);
            list = fz_new_display_list(ctx, bounds);
            device = fz_new_list_device(ctx, list.get());
            fz_run_page(ctx, source, device.get(), fz_identity, cookie);
            fz_close_device(ctx, device.get());
        });
    });
    impl->list = list.release();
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
    return render_list_area(*this, scale, area, 1);
}

QImage DisplayList::render_parallel(double scale) const
{
    return render_list_area(*this, scale, QRect(QPoint(0, 0), image_size(scale)), raster_threads());
}

QList<QImage> DisplayList::render_cells(double scale, const QList<QRect> &cells) const
{
    // Each run takes the next cell; render() leases a context of its own.
    std::vector<QImage> images(size_t(cells.size()));
    std::atomic<int> next{0};
    run_in_parallel(*d->context, d->context->current(), std::min(raster_threads(), int(cells.size())),
                    [&](fz_context *, bool) {
                        for (int i = next++; i < cells.size(); i = next++)
                            images[size_t(i)] = render(scale, cells[i]);
                    });
    return QList<QImage>(images.begin(), images.end());
}

QImage render_list_area(const DisplayList &display_list, double scale, const QRect &area, int threads)
{
    const DisplayList::Impl *d = &display_list.impl();
    const QSize size = display_list.image_size(scale);
    if (area.isEmpty())
        throw Error(QStringLiteral("Nothing to render"));
    check_image_size(area.width(), area.height(), scale);
    const QList<QRect> cells = raster_cells(size, area);
    // The pixels drawn take in every cell the area touches, whole: an area
    // that cuts a cell is copied out of them at the end.
    QRect drawn = area;
    for (const QRect &cell : cells)
        drawn |= cell;
    const fz_irect origin = image_box(d->bounds, scale);
    const fz_irect box{origin.x0 + drawn.left(), origin.y0 + drawn.top(), origin.x0 + drawn.left() + drawn.width(),
                       origin.y0 + drawn.top() + drawn.height()};

    const ContextLease lease(*d->context);
    fz_context *ctx = lease.get();
    Owned<fz_pixmap> target(ctx);
    guarded(ctx, [&] {
        target = fz_new_pixmap_with_bbox(ctx, fz_device_rgb(ctx), box, nullptr, 0);
        // White where no cell reaches (beyond the page image).
        fz_clear_pixmap_with_value(ctx, target.get(), 0xFF);
    });

    // Each thread takes the next cell not taken yet, each under the work
    // budget with a cookie of its own (MuPDF writes its progress counts into
    // it); the first failure stops them all and is the one reported.
    std::atomic<int> next{0};
    std::atomic<bool> failed{false};
    fz_display_list *list = d->list;
    fz_pixmap *pixels = target.get();
    run_in_parallel(*d->context, ctx, std::min(threads, int(cells.size())), [&](fz_context *worker, bool) {
        try {
            within_budget(overdue_drawing(), [&](fz_cookie *cookie) {
                for (int i = next++; i < cells.size() && !failed && !cookie->abort; i = next++)
                    draw_cell(worker, list, scale, origin, pixels, cells[i], cookie);
            });
        } catch (...) {
            failed = true;
            throw;
        }
    });

    QImage image = image_over(d->context, std::move(target));
    if (drawn == area)
        return image;
    return image.copy(area.translated(-drawn.topLeft()));
}

} // namespace engine
