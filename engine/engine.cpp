#include "engine/mupdf_guard.h"

#include <QFile>

#include <atomic>
#include <cmath>

namespace engine {

Error::Error(const QString &message) : std::runtime_error(message.toStdString()) {}

QString Error::message() const
{
    return QString::fromStdString(what());
}

// engine/allocator.cpp: counts MuPDF's bytes and refuses them past the cap.
fz_alloc_context *bounded_allocator();

Context::Context()
{
    ctx = fz_new_context(bounded_allocator(), nullptr, FZ_STORE_DEFAULT);
    if (!ctx)
        throw Error(QStringLiteral("Cannot create the MuPDF context"));
    char message[256] = {};
    bool failed = false;
    fz_try(ctx) { fz_register_document_handlers(ctx); }
    fz_catch(ctx)
    {
        failed = true;
        std::strncpy(message, fz_caught_message(ctx), sizeof message - 1);
    }
    if (failed) {
        fz_drop_context(ctx);
        throw Error(QString::fromUtf8(message));
    }
    // MuPDF prints warnings and errors on stderr by default; the program
    // reports what matters through its own dialogs.
    fz_set_warning_callback(ctx, nullptr, nullptr);
    fz_set_error_callback(ctx, nullptr, nullptr);
}

Context::~Context()
{
    fz_drop_context(ctx);
}

std::shared_ptr<Context> Context::shared()
{
    static std::weak_ptr<Context> current;
    std::shared_ptr<Context> context = current.lock();
    if (!context) {
        context = std::make_shared<Context>();
        current = context;
    }
    return context;
}

Document::Impl::~Impl()
{
    fz_drop_document(ctx(), doc);
}

pdf_document *Document::Impl::pdf() const
{
    return pdf_document_from_fz_document(ctx(), doc);
}

Page::Impl::~Impl()
{
    fz_drop_page(ctx(), page);
}

Document::Document(std::unique_ptr<Impl> impl) : d(std::move(impl)) {}
Document::~Document() = default;

static quint64 next_serial()
{
    static std::atomic<quint64> serial{0};
    return ++serial;
}

std::unique_ptr<Document> Document::open(const QString &path)
{
    auto impl = std::make_unique<Impl>();
    impl->context = Context::shared();
    impl->serial = next_serial();
    const QByteArray native = QFile::encodeName(path);
    fz_context *ctx = impl->ctx();
    fz_document *doc = nullptr;
    guarded(ctx, [&] { doc = fz_open_document(ctx, native.constData()); });
    impl->doc = doc;
    return std::make_unique<Document>(std::move(impl));
}

std::unique_ptr<Document> Document::open_memory(const QByteArray &bytes, const char *magic)
{
    auto impl = std::make_unique<Impl>();
    impl->context = Context::shared();
    impl->serial = next_serial();
    fz_context *ctx = impl->ctx();
    fz_document *doc = nullptr;
    fz_stream *stream = nullptr;
    fz_buffer *buffer = nullptr;
    guarded(
        ctx,
        [&] {
            // MuPDF keeps reading from the buffer after the open returns, so
            // it gets a copy of its own.
            buffer = fz_new_buffer_from_copied_data(ctx, reinterpret_cast<const unsigned char *>(bytes.constData()),
                                                    size_t(bytes.size()));
            stream = fz_open_buffer(ctx, buffer);
            doc = fz_open_document_with_stream(ctx, magic, stream);
        },
        [&] {
            fz_drop_stream(ctx, stream);
            fz_drop_buffer(ctx, buffer);
        });
    impl->doc = doc;
    return std::make_unique<Document>(std::move(impl));
}

bool Document::needs_password() const
{
    fz_context *ctx = d->ctx();
    int needs = 0;
    guarded(ctx, [&] { needs = fz_needs_password(ctx, d->doc); });
    return needs != 0;
}

int Document::page_count() const
{
    fz_context *ctx = d->ctx();
    int count = 0;
    guarded(ctx, [&] { count = fz_count_pages(ctx, d->doc); });
    return count;
}

std::unique_ptr<Page> Document::load_page(int index) const
{
    auto impl = std::make_unique<Page::Impl>();
    impl->context = d->context;
    fz_context *ctx = d->ctx();
    fz_page *page = nullptr;
    guarded(ctx, [&] { page = fz_load_page(ctx, d->doc, index); });
    impl->page = page;
    return std::make_unique<Page>(std::move(impl));
}

quint64 Document::serial() const
{
    return d->serial;
}

Page::Page(std::unique_ptr<Impl> impl) : d(std::move(impl)) {}
Page::~Page() = default;

QRectF Page::bounds() const
{
    fz_context *ctx = d->ctx();
    fz_rect rect = fz_empty_rect;
    guarded(ctx, [&] { rect = fz_bound_page(ctx, d->page); });
    return QRectF(QPointF(rect.x0, rect.y0), QPointF(rect.x1, rect.y1));
}

QSizeF Page::size() const
{
    return bounds().size();
}

bool render_fits(double width_pt, double height_pt, double scale)
{
    if (!(scale > 0) || !std::isfinite(scale))
        return false;
    const double w = std::ceil(width_pt * scale);
    const double h = std::ceil(height_pt * scale);
    return w >= 1 && h >= 1 && w <= max_render_side && h <= max_render_side
           && w * h <= double(max_render_pixels);
}

QSize render_size(const QRectF &bounds, double scale)
{
    const fz_rect rect = {float(bounds.left()), float(bounds.top()), float(bounds.right()), float(bounds.bottom())};
    const fz_irect area = fz_round_rect(fz_transform_rect(rect, fz_scale(float(scale), float(scale))));
    return QSize(area.x1 - area.x0, area.y1 - area.y0);
}

QImage Page::render(double scale) const
{
    fz_context *ctx = d->ctx();
    const fz_matrix ctm = fz_scale(float(scale), float(scale));
    fz_irect area = fz_empty_irect;
    guarded(ctx, [&] { area = fz_round_rect(fz_transform_rect(fz_bound_page(ctx, d->page), ctm)); });
    const qint64 w = qint64(area.x1) - area.x0;
    const qint64 h = qint64(area.y1) - area.y0;
    if (!(scale > 0) || w < 1 || h < 1)
        throw Error(QStringLiteral("Page has no area to render"));
    if (w > max_render_side || h > max_render_side || w * h > max_render_pixels)
        throw Error(QStringLiteral("Page is too large to render at this scale"));

    fz_pixmap *pixmap = nullptr;
    guarded(ctx, [&] { pixmap = fz_new_pixmap_from_page(ctx, d->page, ctm, fz_device_rgb(ctx), 0); });

    // The image takes over the pixmap's samples (3 bytes a pixel, rows
    // `stride` bytes apart) and drops the pixmap when its last copy goes.
    struct Samples
    {
        std::shared_ptr<Context> context;
        fz_pixmap *pixmap;
    };
    auto *samples = new Samples{d->context, pixmap};
    const auto release = [](void *info) {
        auto *held = static_cast<Samples *>(info);
        fz_drop_pixmap(held->context->ctx, held->pixmap);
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

} // namespace engine
