#include "engine/allocator.h"
#include "engine/mupdf_guard.h"
#include "engine/work_budget.h"

#include "engine/display_list.h"

#include <QFile>
#include <QSemaphore>
#include <QThread>
#include <QThreadPool>

#include <pthread.h>

#include <algorithm>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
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
// that outlives everything else. MuPDF takes its allocation lock around every
// allocation and every reference count change, each held for a moment: the
// mutexes spin a little before they sleep, so threads that meet there do not
// pay a trip through the kernel each time.
pthread_mutex_t *mupdf_mutexes()
{
    static pthread_mutex_t *mutexes = [] {
        auto *made = new pthread_mutex_t[FZ_LOCK_MAX];
        pthread_mutexattr_t attributes;
        pthread_mutexattr_init(&attributes);
        pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_ADAPTIVE_NP);
        for (int i = 0; i < FZ_LOCK_MAX; ++i)
            pthread_mutex_init(&made[i], &attributes);
        pthread_mutexattr_destroy(&attributes);
        return made;
    }();
    return mutexes;
}

fz_locks_context *mupdf_locks()
{
    static fz_locks_context locks{
        mupdf_mutexes(),
        [](void *user, int lock) { pthread_mutex_lock(&static_cast<pthread_mutex_t *>(user)[lock]); },
        [](void *user, int lock) { pthread_mutex_unlock(&static_cast<pthread_mutex_t *>(user)[lock]); },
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
    for (const std::unique_ptr<Solo> &solo : solos)
        fz_drop_context(solo->ctx);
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

// Solo contexts keep a store of their own; a small one, as a worker keeps
// little between pages.
constexpr size_t solo_store = size_t(32) << 20;

Context::Solo *Context::take_solo()
{
    {
        const std::lock_guard<std::mutex> lock(clones_mutex);
        for (const std::unique_ptr<Solo> &solo : solos)
            if (solo->busy.try_lock())
                return solo.get();
    }
    fz_context *made = fz_new_context(bounded_allocator(), nullptr, solo_store);
    if (!made)
        throw Error(QStringLiteral("Cannot create the MuPDF context"));
    bool failed = false;
    fz_try(made) { fz_register_document_handlers(made); }
    fz_catch(made) { failed = true; }
    if (failed) {
        fz_drop_context(made);
        throw Error(QStringLiteral("Cannot create the MuPDF context"));
    }
    silence(made);
    auto solo = std::make_unique<Solo>();
    solo->ctx = made;
    solo->busy.lock();
    const std::lock_guard<std::mutex> lock(clones_mutex);
    solos.push_back(std::move(solo));
    return solos.back().get();
}

void Context::give_back_solo(Solo *solo)
{
    solo->busy.unlock();
}

Context::Solo *Context::solo_of(fz_context *ctx)
{
    const std::lock_guard<std::mutex> lock(clones_mutex);
    for (const std::unique_ptr<Solo> &solo : solos)
        if (solo->ctx == ctx)
            return solo.get();
    return nullptr;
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
    for (size_t i = 0; i < texts.size(); ++i) {
        if (!texts[i])
            continue;
        if (Context::Solo *maker = text_makers[i]) {
            const std::lock_guard<std::mutex> lock(maker->busy);
            fz_drop_stext_page(maker->ctx, texts[i]);
        } else {
            fz_drop_stext_page(ctx(), texts[i]);
        }
    }
    fz_drop_document(ctx(), doc);
}

int core_count()
{
    return std::max(1, QThread::idealThreadCount());
}

namespace {

// The engine's worker threads. The thread that asks for parallel work works
// too, so the pool has one thread fewer than the machine has cores.
QThreadPool &worker_pool()
{
    static QThreadPool *pool = [] {
        auto *made = new QThreadPool;
        made->setMaxThreadCount(std::max(1, core_count() - 1));
        made->setExpiryTimeout(30000);
        return made;
    }();
    return *pool;
}

} // namespace

void run_in_parallel(const std::shared_ptr<Context> &context, fz_context *caller_ctx, int threads,
                     const std::function<void(fz_context *ctx, bool calling_thread)> &work, bool solo)
{
    QSemaphore finished;
    int started = 0;
    for (int i = 1; i < threads; ++i) {
        // The context is held by the caller, who waits for every run.
        Context *shared = context.get();
        const bool ok = worker_pool().tryStart([&finished, &work, shared, solo] {
            try {
                if (solo) {
                    Context::Solo *own = shared->take_solo();
                    try {
                        work(own->ctx, false);
                    } catch (...) {
                        shared->give_back_solo(own);
                        throw;
                    }
                    shared->give_back_solo(own);
                } else {
                    const ContextLease lease(*shared);
                    work(lease.get(), false);
                }
            } catch (const Error &) {
                // No context for this thread: the others do its share.
            }
            finished.release();
        });
        if (!ok)
            break;  // every worker is busy: the others share the work
        ++started;
    }
    work(caller_ctx, true);
    finished.acquire(started);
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

namespace {

// The pages that the subtree at `node` holds, counted as MuPDF's page lookup
// walks it (a kid is a node when its /Type is /Pages, or, without a /Type,
// when it has /Kids and no /MediaBox; anything else but null, even a kid that
// is not a dictionary, is a page, which then fails to load by itself). Every node
// whose /Count differs from that is given the right one, so that page
// lookups, which skip whole subtrees by their /Count, find every page that
// exists and no page that does not. A node reached a second time (a cycle, or
// a subtree shared by two parents) and anything deeper than `max_depth`
// holds no pages. `seen` has a byte per object number. Plain C: runs inside
// fz_try.
constexpr int max_page_tree_depth = 256;

// Whether the reference `ref` names an object that the file's cross-reference
// table does not hold. Plain C: runs inside fz_try.
bool names_no_object(fz_context *ctx, pdf_obj *ref)
{
    pdf_document *doc = pdf_get_indirect_document(ctx, ref);
    const int number = pdf_to_num(ctx, ref);
    if (!doc || number <= 0 || number >= pdf_xref_len(ctx, doc))
        return true;
    const pdf_xref_entry *entry = pdf_get_xref_entry_no_null(ctx, doc, number);
    return entry->type == 0 || entry->type == 'f';
}

int count_tree_pages(fz_context *ctx, pdf_obj *node, unsigned char *seen, int seen_size, int depth)
{
    const int number = pdf_to_num(ctx, node);
    if (number > 0 && number < seen_size) {
        if (seen[number])
            return 0;
        seen[number] = 1;
    }
    if (depth > max_page_tree_depth)
        return 0;
    pdf_obj *kids = pdf_dict_get(ctx, node, PDF_NAME(Kids));
    int n = pdf_array_len(ctx, kids);
    int pages = 0;
    for (int i = 0; i < n; ++i) {
        pdf_obj *kid = pdf_array_get(ctx, kids, i);
        // A null kid is no page, and MuPDF's page lookup never ends when the
        // index it looks for lands on one: it is taken out of the tree, and
        // so is a reference to an object the file does not have, which a
        // save writes as null. (A reference to an object that exists but
        // does not load stays: it is a page that fails to load by itself.)
        if (pdf_is_indirect(ctx, kid) ? names_no_object(ctx, kid) : pdf_is_null(ctx, kid)) {
            pdf_array_delete(ctx, kids, i);
            --i;
            --n;
            continue;
        }
        pdf_obj *type = pdf_dict_get(ctx, kid, PDF_NAME(Type));
        const bool is_node = type ? pdf_name_eq(ctx, type, PDF_NAME(Pages))
                                  : pdf_dict_get(ctx, kid, PDF_NAME(Kids)) && !pdf_dict_get(ctx, kid, PDF_NAME(MediaBox));
        int held = 0;
        if (is_node) {
            held = count_tree_pages(ctx, kid, seen, seen_size, depth + 1);
        } else {
            const int page_number = pdf_to_num(ctx, kid);
            if (page_number > 0 && page_number < seen_size) {
                if (seen[page_number])
                    continue;
                seen[page_number] = 1;
            }
            held = 1;
        }
        if (pages > INT_MAX - held)
            break;
        pages += held;
    }
    pdf_obj *count = pdf_dict_get(ctx, node, PDF_NAME(Count));
    if (!pdf_is_int(ctx, count) || pdf_to_int(ctx, count) != pages)
        pdf_dict_put_int(ctx, node, PDF_NAME(Count), pages);
    return pages;
}

// Brings the /Count entries of `pdf`'s page tree in line with the pages it
// holds (see count_tree_pages).
void check_page_tree(fz_context *ctx, pdf_document *pdf)
{
    unsigned char *seen = nullptr;
    guarded(
        ctx,
        [&] {
            pdf_obj *root = pdf_dict_getp(ctx, pdf_trailer(ctx, pdf), "Root/Pages");
            if (!pdf_is_dict(ctx, root))
                return;
            const int size = pdf_xref_len(ctx, pdf);
            seen = static_cast<unsigned char *>(fz_calloc(ctx, size_t(size) + 1, 1));
            count_tree_pages(ctx, root, seen, size, 0);
        },
        [&] { fz_free(ctx, seen); });
}

} // namespace

QByteArray native_path(const QString &path)
{
    const QByteArray direct = QFile::encodeName(path);
    struct stat status {};
    if (!path.contains(QChar::ReplacementCharacter) || ::lstat(direct.constData(), &status) == 0)
        return direct;
    // Each component that does not exist as encoded is looked up among its
    // directory's entries by the name Qt shows for them.
    QByteArray resolved = path.startsWith(QLatin1Char('/')) ? QByteArray("/") : QByteArray();
    const auto join = [](const QByteArray &head, const QByteArray &tail) {
        return head.isEmpty() ? tail : head.endsWith('/') ? head + tail : head + '/' + tail;
    };
    for (const QString &part : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        const QByteArray encoded = join(resolved, QFile::encodeName(part));
        if (!part.contains(QChar::ReplacementCharacter) || ::lstat(encoded.constData(), &status) == 0) {
            resolved = encoded;
            continue;
        }
        DIR *directory = ::opendir(resolved.isEmpty() ? "." : resolved.constData());
        if (!directory)
            return direct;
        QByteArray found;
        int matches = 0;
        while (const dirent *entry = ::readdir(directory)) {
            if (QFile::decodeName(entry->d_name) == part) {
                found = entry->d_name;
                ++matches;
            }
        }
        ::closedir(directory);
        if (matches != 1)
            return direct;
        resolved = join(resolved, found);
    }
    return resolved;
}

fz_document *open_document_from_bytes(fz_context *ctx, const QByteArray &bytes, const char *magic)
{
    fz_document *doc = nullptr;
    fz_stream *stream = nullptr;
    fz_buffer *buffer = nullptr;
    const unsigned char *data = reinterpret_cast<const unsigned char *>(bytes.constData());
    const size_t length = size_t(bytes.size());
    guarded(
        ctx,
        [&] {
            // MuPDF keeps reading from the buffer after the open returns: it
            // reads `bytes`, which outlive the document.
            buffer = fz_new_buffer_from_shared_data(ctx, data, length);
            stream = fz_open_buffer(ctx, buffer);
            doc = fz_open_document_with_stream(ctx, magic, stream);
        },
        [&] {
            fz_drop_stream(ctx, stream);
            fz_drop_buffer(ctx, buffer);
        });
    try {
        if (pdf_document *pdf = pdf_document_from_fz_document(ctx, doc))
            check_page_tree(ctx, pdf);
    } catch (...) {
        fz_drop_document(ctx, doc);
        throw;
    }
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
    const QByteArray native = native_path(path);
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
    impl->doc = open_document_from_bytes(impl->ctx(), impl->bytes, magic);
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
    return render_list_area(*list, scale, QRect(QPoint(0, 0), list->image_size(scale)), 1);
}

} // namespace engine
