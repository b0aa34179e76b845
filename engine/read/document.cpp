// Opening documents, and what a document and a page tell of themselves.

#include "engine/read/document.h"

#include "engine/allocator.h"
#include "engine/display_list.h"
#include "engine/read/encryption.h"
#include "engine/read/page_tree.h"
#include "engine/read/search_cache.h"
#include "output/native_path.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>

namespace engine {

Document::Impl::~Impl()
{
    // A search still running stops at its next page; it holds what it reads.
    if (search)
        search->closed = true;
    fz_drop_document(ctx(), doc);
}

pdf_document *Document::Impl::pdf() const
{
    return pdf_document_from_fz_document(ctx(), doc);
}

pdf_document *Document::Impl::require_pdf() const
{
    pdf_document *found = pdf();
    if (!found)
        throw Error(QStringLiteral("The document is not a PDF file"));
    repair_page_tree_after_rebuild(ctx(), found, tree_walked_rebuilt);
    return found;
}

Page::Impl::~Impl()
{
    fz_drop_page(ctx(), page);
}

Document::Document(std::unique_ptr<Impl> impl) : d(std::move(impl)) {}
Document::~Document() = default;

namespace {

quint64 next_serial()
{
    static std::atomic<quint64> serial{0};
    return ++serial;
}

} // namespace

Owned<fz_document> open_document_from_bytes(fz_context *ctx, const QByteArray &bytes, const char *magic,
                                            bool repair_tree, bool *repaired)
{
    Owned<fz_document> doc(ctx);
    Owned<fz_buffer> buffer(ctx);
    Owned<fz_stream> stream(ctx);
    const unsigned char *data = reinterpret_cast<const unsigned char *>(bytes.constData());
    const size_t length = size_t(bytes.size());
    guarded(ctx, [&] {
        // MuPDF keeps reading from the buffer after the open returns: it
        // reads `bytes`, which outlive the document.
        buffer = fz_new_buffer_from_shared_data(ctx, data, length);
        stream = fz_open_buffer(ctx, buffer.get());
        doc = fz_open_document_with_stream(ctx, magic, stream.get());
    });
    bool changed = false;
    if (pdf_document *pdf = pdf_document_from_fz_document(ctx, doc.get()); pdf && repair_tree) {
        const bool rebuilt_before = pdf_was_repaired(ctx, pdf) != 0;
        PageTreeWalk repair;
        repair.repair = true;
        walk_page_tree(ctx, pdf, repair);
        // A rebuild during the walk replaced the tree it was repairing.
        bool walked_rebuilt = rebuilt_before;
        repair_page_tree_after_rebuild(ctx, pdf, walked_rebuilt);
        keep_encryption_as_opened(ctx, pdf, bytes);
        changed = repair.changed || walked_rebuilt != rebuilt_before;
    }
    if (repaired)
        *repaired = changed;
    return doc;
}

std::unique_ptr<Document> Document::open(const QString &path)
{
    // The file is read here rather than by MuPDF so that the document never
    // reads the file again. Errors read as MuPDF's own did ("cannot open
    // <path>: <reason>").
    const auto refuse = [&](const QString &reason) {
        return Error(QStringLiteral("cannot open %1: %2").arg(path, reason));
    };
    const QByteArray native = file_ops::native_path(path);
    // Not blocking: a named pipe would otherwise wait here for a writer.
    const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        throw refuse(QString::fromLocal8Bit(std::strerror(errno)));
    QByteArray bytes;
    try {
        struct stat status {};
        if (::fstat(fd, &status) != 0)
            throw refuse(QString::fromLocal8Bit(std::strerror(errno)));
        if (S_ISDIR(status.st_mode))
            throw refuse(QString::fromLocal8Bit(std::strerror(EISDIR)));
        // A device or a pipe has no size to read up to (/dev/zero never ends).
        if (!S_ISREG(status.st_mode))
            throw refuse(QStringLiteral("not a regular file"));
        if (quint64(status.st_size) > memory_cap())
            throw refuse(QStringLiteral("the file is larger than the memory the program may use (%1 MiB)")
                             .arg(memory_cap() >> 20));
        bytes = QByteArray(qsizetype(status.st_size), Qt::Uninitialized);
        qsizetype done = 0;
        while (done < bytes.size()) {
            const ssize_t got = ::read(fd, bytes.data() + done, size_t(bytes.size() - done));
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                throw refuse(QString::fromLocal8Bit(std::strerror(errno)));
            if (got == 0)
                break;  // the file was cut short meanwhile: what is there is the file
            done += got;
        }
        bytes.truncate(done);
    } catch (...) {
        ::close(fd);
        throw;
    }
    ::close(fd);
    // The file name picks the document type, as MuPDF does for a path.
    return open_memory(bytes, native.constData());
}

std::unique_ptr<Document> Document::open_memory(const QByteArray &bytes, const char *magic)
{
    auto impl = std::make_unique<Impl>();
    impl->context = Context::shared();
    impl->serial = next_serial();
    impl->bytes = bytes;
    // Bytes the caller merely lent (QByteArray::fromRawData) get a copy of
    // their own; the document may outlive the lender.
    if (!impl->bytes.data_ptr().d_ptr())
        impl->bytes.detach();
    impl->magic = magic;
    bool repaired = false;
    impl->doc = open_document_from_bytes(impl->ctx(), impl->bytes, magic, true, &repaired).release();
    impl->tree_repaired_at_open = repaired;
    if (pdf_document *pdf = impl->pdf())
        impl->tree_walked_rebuilt = pdf_was_repaired(impl->ctx(), pdf) != 0;
    impl->search = std::make_shared<SearchCache>(impl->context, impl->bytes, impl->magic, repaired);
    return std::make_unique<Document>(std::move(impl));
}

bool Document::needs_password() const
{
    fz_context *ctx = d->ctx();
    int needs = 0;
    guarded(ctx, [&] { needs = fz_needs_password(ctx, d->doc); });
    return needs != 0;
}

void Document::Impl::repair_tree_after_rebuild() const
{
    if (pdf_document *found = pdf())
        repair_page_tree_after_rebuild(ctx(), found, tree_walked_rebuilt);
}

int Document::page_count() const
{
    fz_context *ctx = d->ctx();
    d->repair_tree_after_rebuild();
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
    d->repair_tree_after_rebuild();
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
    // Drawn from a display list in the engine's bands, on this thread alone:
    // the pixels every other way of rendering the page reproduces.
    const std::shared_ptr<const DisplayList> list = DisplayList::record(*this);
    return render_list_area(*list, scale, QRect(QPoint(0, 0), list->image_size(scale)), 1);
}

} // namespace engine
