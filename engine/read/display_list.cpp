#include "engine/display_list.h"

#include "engine/mupdf/budget.h"
#include "engine/mupdf/workers.h"
#include "engine/read/document.h"

#include <atomic>
#include <mutex>
#include <vector>

namespace engine {

QList<QRect> raster_bands(const QSize &image, const QRect &area, int rows, int column_width)
{
    QList<QRect> bands;
    const QRect whole(QPoint(0, 0), image);
    const QRect wanted = area.intersected(whole);
    if (wanted.isEmpty() || rows < 1 || column_width < 1)
        return bands;
    // Column j covers [first + (j - 1) * column_width, first + j * column_width),
    // cut to the image; column 1 is the middle one where it fits, and column 0
    // is empty when first is 0.
    const int first = column_width < image.width() ? (image.width() - column_width) / 2 % column_width : 0;
    const auto column_of = [&](int x) { return (x - first + column_width) / column_width; };
    for (int row = wanted.top() / rows; row <= wanted.bottom() / rows; ++row)
        for (int column = column_of(wanted.left()); column <= column_of(wanted.right()); ++column)
            bands.append(QRect(first + (column - 1) * column_width, row * rows, column_width, rows).intersected(whole));
    return bands;
}

struct DisplayList::Impl
{
    std::shared_ptr<Context> context;
    fz_display_list *list = nullptr;
    fz_rect bounds = fz_empty_rect;
    qint64 cost = 0;
    bool heavy = false;
    // The band last drawn whole for an area that cut it, so that areas of one
    // band drawn one after the other (tiles smaller than a band) rasterize it
    // once. Only bands of at most kept_band_bytes are kept.
    struct KeptBand
    {
        double scale = 0;
        QRect band;
        QImage image;
    };
    std::mutex kept_band_mutex;
    KeptBand kept_band;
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

// Rasterizes the band `cell` (image coordinates) into `target`, whose box
// holds image pixels from `origin` (the page image's device origin) on and
// takes in the whole band: through a pixmap over the band's pixels in the
// target (of the target's pixel format), cleared to white first. MuPDF's scan
// converter clips every edge to the pixmap's box, so the box is exactly the
// band, for the pixels to be the page image's. With `via_rgb` (a BGR target
// with alpha) the band is drawn into an RGB pixmap of its own and then
// copied into the target: a draw into BGR converts every image the band
// meets to BGR first, a copy of the whole image for each band. `cookie` may
// be null.
void draw_band(fz_context *ctx, fz_display_list *list, double scale, const fz_irect &origin, fz_pixmap *target,
               const QRect &cell, fz_cookie *cookie, bool via_rgb)
{
    const fz_matrix ctm = fz_scale(float(scale), float(scale));
    const fz_irect box{origin.x0 + cell.left(), origin.y0 + cell.top(), origin.x0 + cell.left() + cell.width(),
                       origin.y0 + cell.top() + cell.height()};
    Owned<fz_pixmap> part(ctx);
    Owned<fz_device> device(ctx);
    guarded(ctx, [&] {
        // A view of the band's pixels inside the target, rows the target's
        // stride apart.
        const fz_irect target_box = fz_pixmap_bbox(ctx, target);
        const int stride = fz_pixmap_stride(ctx, target);
        unsigned char *samples = fz_pixmap_samples(ctx, target) + std::ptrdiff_t(box.y0 - target_box.y0) * stride
                                 + std::ptrdiff_t(box.x0 - target_box.x0) * fz_pixmap_components(ctx, target);
        if (via_rgb) {
            part = fz_new_pixmap_with_bbox(ctx, fz_device_rgb(ctx), box, nullptr, 0);
        } else {
            part = fz_new_pixmap_with_data(ctx, fz_pixmap_colorspace(ctx, target), box.x1 - box.x0,
                                           box.y1 - box.y0, nullptr, fz_pixmap_alpha(ctx, target), stride, samples);
            part->x = box.x0;
            part->y = box.y0;
        }
        fz_clear_pixmap_with_value(ctx, part.get(), 0xFF);
        // The draw device carries the matrix, as for a page drawn directly.
        // The list is culled to the band (in page space, a pixel wider on
        // every side, so that no rounding drops an item that touches it).
        const fz_rect device_box =
            fz_make_rect(float(box.x0 - 1), float(box.y0 - 1), float(box.x1 + 1), float(box.y1 + 1));
        const fz_rect scissor = fz_transform_rect(device_box, fz_invert_matrix(ctm));
        device = fz_new_draw_device(ctx, ctm, part.get());
        fz_run_display_list(ctx, list, device.get(), fz_identity, scissor, cookie);
        fz_close_device(ctx, device.get());
        if (via_rgb) {
            const int part_stride = fz_pixmap_stride(ctx, part.get());
            const unsigned char *from = fz_pixmap_samples(ctx, part.get());
            for (int y = 0; y < box.y1 - box.y0; ++y) {
                const unsigned char *rgb = from + std::ptrdiff_t(y) * part_stride;
                unsigned char *bgra = samples + std::ptrdiff_t(y) * stride;
                for (int x = 0; x < box.x1 - box.x0; ++x) {
                    bgra[4 * x] = rgb[3 * x + 2];
                    bgra[4 * x + 1] = rgb[3 * x + 1];
                    bgra[4 * x + 2] = rgb[3 * x];
                    bgra[4 * x + 3] = 0xFF;
                }
            }
        }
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

// Weighs a display list's content as it is replayed (DisplayList::cost).
struct CostDevice
{
    fz_device super;
    qint64 units;
};

void count_point(fz_context *, void *arg, float, float)
{
    ++static_cast<CostDevice *>(arg)->units;
}

void count_curve(fz_context *, void *arg, float, float, float, float, float, float)
{
    static_cast<CostDevice *>(arg)->units += 4;
}

const fz_path_walker segment_counter = {count_point, count_point, count_curve, nullptr,
                                        nullptr,     nullptr,     nullptr,     nullptr};

void weigh_path(fz_context *ctx, fz_device *dev, const fz_path *path)
{
    auto *d = reinterpret_cast<CostDevice *>(dev);
    ++d->units;
    fz_walk_path(ctx, path, &segment_counter, d);
}

void weigh_text(fz_device *dev, const fz_text *text)
{
    auto *d = reinterpret_cast<CostDevice *>(dev);
    for (const fz_text_span *span = text->head; span; span = span->next)
        d->units += span->len;
}

void weigh_image(fz_device *dev, const fz_image *image)
{
    reinterpret_cast<CostDevice *>(dev)->units += 1 + qint64(image->w) * image->h / 64;
}

qint64 weigh_list(fz_context *ctx, fz_display_list *list)
{
    qint64 units = 0;
    Owned<fz_device> device(ctx);
    guarded(ctx, [&] {
        auto *d = fz_new_derived_device(ctx, CostDevice);
        device = &d->super;
        d->units = 0;
        d->super.fill_path = [](fz_context *c, fz_device *dev, const fz_path *path, int, fz_matrix, fz_colorspace *,
                                const float *, float, fz_color_params) { weigh_path(c, dev, path); };
        d->super.stroke_path = [](fz_context *c, fz_device *dev, const fz_path *path, const fz_stroke_state *,
                                  fz_matrix, fz_colorspace *, const float *, float,
                                  fz_color_params) { weigh_path(c, dev, path); };
        d->super.clip_path = [](fz_context *c, fz_device *dev, const fz_path *path, int, fz_matrix, fz_rect) {
            weigh_path(c, dev, path);
        };
        d->super.clip_stroke_path = [](fz_context *c, fz_device *dev, const fz_path *path,
                                       const fz_stroke_state *, fz_matrix, fz_rect) { weigh_path(c, dev, path); };
        d->super.fill_text = [](fz_context *, fz_device *dev, const fz_text *text, fz_matrix, fz_colorspace *,
                                const float *, float, fz_color_params) { weigh_text(dev, text); };
        d->super.stroke_text = [](fz_context *, fz_device *dev, const fz_text *text, const fz_stroke_state *,
                                  fz_matrix, fz_colorspace *, const float *, float,
                                  fz_color_params) { weigh_text(dev, text); };
        d->super.clip_text = [](fz_context *, fz_device *dev, const fz_text *text, fz_matrix, fz_rect) {
            weigh_text(dev, text);
        };
        d->super.fill_image = [](fz_context *, fz_device *dev, fz_image *image, fz_matrix, float,
                                 fz_color_params) { weigh_image(dev, image); };
        d->super.fill_image_mask = [](fz_context *, fz_device *dev, fz_image *image, fz_matrix, fz_colorspace *,
                                      const float *, float, fz_color_params) { weigh_image(dev, image); };
        d->super.clip_image_mask = [](fz_context *, fz_device *dev, fz_image *image, fz_matrix, fz_rect) {
            weigh_image(dev, image);
        };
        fz_run_display_list(ctx, list, device.get(), fz_identity, fz_infinite_rect, nullptr);
        fz_close_device(ctx, device.get());
        units = d->units;
    });
    return units;
}

// Decodes every image a display list draws, at the resolution the draw
// device asks of it at the list's matrix, and holds the decoded pixmaps
// (which MuPDF's store also keeps, under the image's whole area). A band
// that needs some rows of an image looks for its rows in the store, then
// for the whole image, and so finds these.
struct ImageDevice
{
    fz_device super;
    fz_pixmap **kept;
    int count;
    int capacity;
};

void keep_decoded(fz_context *ctx, fz_device *dev, fz_image *image, fz_matrix ctm)
{
    auto *d = reinterpret_cast<ImageDevice *>(dev);
    if (d->count == d->capacity) {
        const int capacity = d->capacity ? d->capacity * 2 : 8;
        d->kept = fz_realloc_array(ctx, d->kept, capacity, fz_pixmap *);
        d->capacity = capacity;
    }
    // A little finer than the draw device's own request, so that rounding
    // never makes it want a finer decode than the one kept (a finer one in
    // the store serves a coarser request).
    fz_matrix wanted = fz_pre_scale(ctm, 1.02f, 1.02f);
    int w = 0;
    int h = 0;
    d->kept[d->count] = fz_get_pixmap_from_image(ctx, image, nullptr, &wanted, &w, &h);
    ++d->count;
}

// The pixmaps an ImageDevice kept, dropped (through a leased context, on
// whichever thread the last handle goes) when the handle goes.
struct KeptImages
{
    std::shared_ptr<Context> context;
    std::vector<fz_pixmap *> pixmaps;
    ~KeptImages()
    {
        if (pixmaps.empty())
            return;
        const ContextLease lease(*context);
        for (fz_pixmap *pixmap : pixmaps)
            fz_drop_pixmap(lease.get(), pixmap);
    }
};

} // namespace

int raster_threads()
{
    return core_count();
}

DisplayList::DisplayList(std::unique_ptr<Impl> impl) : d(std::move(impl)) {}
DisplayList::~DisplayList() = default;

std::shared_ptr<const DisplayList> DisplayList::record(const Page &page, qint64 heavy_from)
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
    impl->cost = weigh_list(ctx, list.get());
    impl->heavy = impl->cost >= heavy_from;
    impl->list = list.release();
    impl->bounds = bounds;
    return std::make_shared<const DisplayList>(std::move(impl));
}

QRectF DisplayList::bounds() const
{
    return QRectF(QPointF(d->bounds.x0, d->bounds.y0), QPointF(d->bounds.x1, d->bounds.y1));
}

qint64 DisplayList::cost() const
{
    return d->cost;
}

bool DisplayList::heavy() const
{
    return d->heavy;
}

int DisplayList::band_rows(double scale) const
{
    if (d->heavy)
        return heavy_band_rows;
    const QSize size = image_size(scale);
    if (qint64(size.width()) * size.height() <= whole_image_pixels)
        return size.height();
    return light_band_rows;
}

int DisplayList::column_width(double scale) const
{
    const QSize size = image_size(scale);
    if (qint64(size.width()) * size.height() <= whole_image_pixels)
        return size.width();
    return tile_column_width;
}

QList<QRect> DisplayList::bands(double scale, const QRect &area) const
{
    return raster_bands(image_size(scale), area, band_rows(scale), column_width(scale));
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

QImage DisplayList::render_to_paint(double scale, QImage spare) const
{
    return render_list_area(*this, scale, QRect(QPoint(0, 0), image_size(scale)), raster_threads(),
                            QImage::Format_RGB32, std::move(spare));
}

QList<QImage> DisplayList::render_bands(double scale, const QList<QRect> &bands) const
{
    // Each run takes the next band; render() leases a context of its own.
    // The conversion to the painted format happens here, on the thread that
    // drew the band, so that painting copies nothing.
    std::vector<QImage> images(size_t(bands.size()));
    std::atomic<int> next{0};
    run_in_parallel(*d->context, d->context->current(), std::min(raster_threads(), int(bands.size())),
                    [&](fz_context *, bool) {
                        for (int i = next++; i < bands.size(); i = next++) {
                            QImage image = render(scale, bands[i]).convertToFormat(QImage::Format_RGB32);
                            if (image.isNull())
                                throw Error(QStringLiteral("Out of memory for the page image"));
                            images[size_t(i)] = std::move(image);
                        }
                    });
    return QList<QImage>(images.begin(), images.end());
}

std::shared_ptr<const void> DisplayList::keep_images(double scale, int *decoded) const
{
    auto held = std::make_shared<KeptImages>();
    held->context = d->context;
    const ContextLease lease(*d->context);
    fz_context *ctx = lease.get();
    within_budget(overdue_drawing(), [&](fz_cookie *cookie) {
        Owned<fz_device> device(ctx);
        ImageDevice *images = nullptr;
        guarded(ctx, [&] {
            images = fz_new_derived_device(ctx, ImageDevice);
            device = &images->super;
            images->kept = nullptr;
            images->count = 0;
            images->capacity = 0;
            images->super.drop_device = [](fz_context *c, fz_device *dev) {
                auto *i = reinterpret_cast<ImageDevice *>(dev);
                for (int k = 0; k < i->count; ++k)
                    fz_drop_pixmap(c, i->kept[k]);
                fz_free(c, i->kept);
            };
            images->super.fill_image = [](fz_context *c, fz_device *dev, fz_image *image, fz_matrix ctm, float,
                                          fz_color_params) { keep_decoded(c, dev, image, ctm); };
            images->super.fill_image_mask = [](fz_context *c, fz_device *dev, fz_image *image, fz_matrix ctm,
                                               fz_colorspace *, const float *, float,
                                               fz_color_params) { keep_decoded(c, dev, image, ctm); };
            images->super.clip_image_mask = [](fz_context *c, fz_device *dev, fz_image *image, fz_matrix ctm,
                                               fz_rect) { keep_decoded(c, dev, image, ctm); };
            const float s = float(scale);
            fz_run_display_list(ctx, d->list, device.get(), fz_scale(s, s), fz_infinite_rect, cookie);
            fz_close_device(ctx, device.get());
        });
        // The pixmaps pass to the handle; the device drops what is left.
        held->pixmaps.reserve(size_t(images->count));
        for (int k = 0; k < images->count; ++k)
            held->pixmaps.push_back(images->kept[k]);
        images->count = 0;
    });
    if (decoded)
        *decoded = int(held->pixmaps.size());
    return held;
}

QImage render_list_area(const DisplayList &display_list, double scale, const QRect &area, int threads,
                        QImage::Format format, QImage spare)
{
    const DisplayList::Impl *d = &display_list.impl();
    const QSize size = display_list.image_size(scale);
    if (area.isEmpty())
        throw Error(QStringLiteral("Nothing to render"));
    check_image_size(area.width(), area.height(), scale);
    const QList<QRect> bands = display_list.bands(scale, area);
    // The pixels drawn take in every band the area touches, whole: an area
    // that cuts a band is copied out of them at the end.
    QRect drawn = area;
    for (const QRect &band : bands)
        drawn |= band;
    constexpr qint64 kept_band_bytes = 8 * 1024 * 1024;
    if (bands.size() == 1 && drawn != area && qint64(drawn.width()) * drawn.height() * 3 <= kept_band_bytes) {
        DisplayList::Impl *kept = &display_list.impl();
        {
            const std::lock_guard<std::mutex> lock(kept->kept_band_mutex);
            if (kept->kept_band.scale == scale && kept->kept_band.band == drawn
                && kept->kept_band.image.format() == format)
                return kept->kept_band.image.copy(area.translated(-drawn.topLeft()));
        }
        QImage band = render_list_area(display_list, scale, drawn, 1, format);
        QImage part = band.copy(area.translated(-drawn.topLeft()));
        const std::lock_guard<std::mutex> lock(kept->kept_band_mutex);
        kept->kept_band = {scale, drawn, std::move(band)};
        return part;
    }
    const fz_irect origin = image_box(d->bounds, scale);
    const fz_irect box{origin.x0 + drawn.left(), origin.y0 + drawn.top(), origin.x0 + drawn.left() + drawn.width(),
                       origin.y0 + drawn.top() + drawn.height()};

    // The bands share each image, decoded once (and so the same way for
    // every band, whatever the number of threads).
    std::shared_ptr<const void> images;
    if (bands.size() > 1)
        images = display_list.keep_images(scale);

    // RGB32 is, on a little-endian machine, MuPDF's BGR with alpha: drawn
    // over white, every pixel's alpha stays opaque, and the colours are
    // those of an RGB pixmap. Its pixels are a QImage's, a spare one's
    // where it fits, so that they need no copy.
    QImage pixels_32;
    const bool bgra = format == QImage::Format_RGB32 && Q_BYTE_ORDER == Q_LITTLE_ENDIAN;
    if (bgra) {
        if (spare.format() == format && spare.size() == drawn.size() && spare.isDetached()) {
            pixels_32 = std::move(spare);
        } else {
            // A spare that does not fit goes before the new image is made.
            spare = QImage();
            pixels_32 = QImage(drawn.size(), format);
        }
        if (pixels_32.isNull())
            throw Error(QStringLiteral("Out of memory for the page image"));
    }

    const ContextLease lease(*d->context);
    fz_context *ctx = lease.get();
    Owned<fz_pixmap> target(ctx);
    guarded(ctx, [&] {
        if (bgra) {
            target = fz_new_pixmap_with_data(ctx, fz_device_bgr(ctx), drawn.width(), drawn.height(), nullptr, 1,
                                             int(pixels_32.bytesPerLine()), pixels_32.bits());
            target->x = box.x0;
            target->y = box.y0;
        } else {
            target = fz_new_pixmap_with_bbox(ctx, fz_device_rgb(ctx), box, nullptr, 0);
        }
        // White where no band reaches (beyond the page image); each band
        // clears its own pixels as it is drawn.
        if (!QRect(QPoint(0, 0), size).contains(area))
            fz_clear_pixmap_with_value(ctx, target.get(), 0xFF);
    });

    // Each thread takes the next band not taken yet, each under the work
    // budget with a cookie of its own (MuPDF writes its progress counts into
    // it); the first failure stops them all and is the one reported.
    std::atomic<int> next{0};
    std::atomic<bool> failed{false};
    fz_display_list *list = d->list;
    fz_pixmap *pixels = target.get();
    // A page in one band draws straight into the 32-bit image; one in many
    // bands draws each as RGB.
    const bool via_rgb = bgra && bands.size() > 1;
    run_in_parallel(*d->context, ctx, std::min(threads, int(bands.size())), [&](fz_context *worker, bool) {
        try {
            within_budget(overdue_drawing(), [&](fz_cookie *cookie) {
                for (int i = next++; i < bands.size() && !failed && !cookie->abort; i = next++)
                    draw_band(worker, list, scale, origin, pixels, bands[i], cookie, via_rgb);
            });
        } catch (...) {
            failed = true;
            throw;
        }
    });

    QImage image;
    if (bgra) {
        target = nullptr;
        image = std::move(pixels_32);
    } else {
        image = image_over(d->context, std::move(target));
        if (format != QImage::Format_RGB888)
            image.convertTo(format);
    }
    if (drawn == area)
        return image;
    return image.copy(area.translated(-drawn.topLeft()));
}

} // namespace engine
