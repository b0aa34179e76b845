#include "engine/mupdf_guard.h"

#include "engine/display_list.h"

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

namespace {

// MuPDF's locks, one mutex per lock it names, shared by every context and
// clone of the process. Never destroyed: a clone may be dropped on a thread
// that outlives everything else.
std::mutex *mupdf_mutexes()
{
    static std::mutex *mutexes = new std::mutex[FZ_LOCK_MAX];
    return mutexes;
}

fz_locks_context *mupdf_locks()
{
    static fz_locks_context locks{
        mupdf_mutexes(),
        [](void *user, int lock) { static_cast<std::mutex *>(user)[lock].lock(); },
        [](void *user, int lock) { static_cast<std::mutex *>(user)[lock].unlock(); },
    };
    return &locks;
}

void silence(fz_context *ctx)
{
    // MuPDF prints warnings and errors on stderr by default; the program
    // reports what matters through its own dialogs.
    fz_set_warning_callback(ctx, nullptr, nullptr);
    fz_set_error_callback(ctx, nullptr, nullptr);
}

} // namespace

Context::Context()
{
    ctx = fz_new_context(bounded_allocator(), mupdf_locks(), FZ_STORE_DEFAULT);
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
    silence(ctx);
}

Context::~Context()
{
    for (fz_context *clone : free_clones)
        fz_drop_context(clone);
    fz_drop_context(ctx);
}

fz_context *Context::take_clone()
{
    {
        const std::lock_guard<std::mutex> lock(clones_mutex);
        if (!free_clones.empty()) {
            fz_context *clone = free_clones.back();
            free_clones.pop_back();
            return clone;
        }
    }
    fz_context *clone = fz_clone_context(ctx);
    if (!clone)
        throw Error(QStringLiteral("Cannot create the MuPDF context"));
    silence(clone);
    return clone;
}

void Context::give_back(fz_context *clone)
{
    const std::lock_guard<std::mutex> lock(clones_mutex);
    free_clones.push_back(clone);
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
    impl->bytes = bytes;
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

const QByteArray &Document::bytes() const
{
    return d->bytes;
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
    // Drawn from a display list in the engine's raster cells, on this thread
    // alone: the pixels every other way of rendering the page reproduces.
    const std::shared_ptr<const DisplayList> list = DisplayList::record(*this);
    return render_list_area(*list, scale, QRect(QPoint(0, 0), list->image_size(scale)), 1, nullptr);
}

} // namespace engine
