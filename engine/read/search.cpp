#include "engine/allocator.h"
#include "engine/mupdf/budget.h"
#include "engine/mupdf/workers.h"
#include "engine/read/document.h"
#include "engine/read/page_ranges.h"
#include "engine/read/page_tree.h"
#include "engine/read/search_cache.h"
#include "engine/read/search_text.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <system_error>
#include <thread>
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

// Why a page's text was not read: the search was cancelled or its document
// closed while the page was being read.
class Stopped : public Error
{
public:
    Stopped() : Error(QStringLiteral("The search was stopped.")) {}
};

// The cookies of the pages being read, so that a cancel stops them at their
// next operator rather than at the end of the page.
class Cookies
{
public:
    void add(fz_cookie *cookie)
    {
        const std::lock_guard<std::mutex> lock(mutex);
        if (stopped)
            cookie->abort = 1;
        live.push_back(cookie);
    }
    void remove(fz_cookie *cookie)
    {
        const std::lock_guard<std::mutex> lock(mutex);
        live.erase(std::find(live.begin(), live.end(), cookie));
    }
    void stop()
    {
        const std::lock_guard<std::mutex> lock(mutex);
        stopped = true;
        // As the watchdog does: MuPDF reads the flag without a lock.
        for (fz_cookie *cookie : live)
            cookie->abort = 1;
    }

private:
    std::mutex mutex;
    std::vector<fz_cookie *> live;
    bool stopped = false;
};

QString overdue_search()
{
    return QStringLiteral("This page took too long to search.");
}

// The page's structured text the way MuPDF's own page search extracts it (in
// 1.21: the page's contents without annotations, lines joined at a trailing
// hyphen, nothing else; engine/read/search_text.h), under the work budget: past it, Timeout. MuPDF's
// interpreter turns an error inside the content (a refused allocation, a
// damaged stream) into an early end of the page and a count in the cookie:
// `whole` says whether it read the page to its end. With `cookies`, a stop
// aborts the reading (Stopped).
Owned<fz_stext_page> extract_text(fz_context *ctx, fz_page *page, bool &whole, Cookies *cookies = nullptr)
{
    Owned<fz_stext_page> text(ctx);
    fz_cookie cookie = {};
    const Deadline deadline(&cookie);
    if (cookies)
        cookies->add(&cookie);
    try {
        guarded(ctx, [&] { text = fz_new_stext_page(ctx, fz_bound_page(ctx, page)); });
        read_search_text(ctx, page, text.get(), &cookie);
    } catch (...) {
        if (cookies)
            cookies->remove(&cookie);
        if (deadline.expired())
            throw Timeout(overdue_search());
        if (cookie.abort)
            throw Stopped();
        throw;
    }
    if (cookies)
        cookies->remove(&cookie);
    if (deadline.expired())
        throw Timeout(overdue_search());
    if (cookie.abort)
        throw Stopped();
    whole = cookie.errors == 0;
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

// A page of a PDF for its text alone: the page fz_load_page makes, less the
// links and annotations it loads with it. Find reads neither, and resolving
// each link's destination (a named destination in the name tree, a page
// number counted along the page tree) reads objects from all over the file:
// in a manual full of links, each worker parsed most of the file's object
// streams for it, a fifth of a parallel Find's time. The contents run as the
// loaded page's do, through MuPDF's own pdf_run_page_contents, in the same
// page space (pdf_bound_page).
void drop_text_page(fz_context *ctx, fz_page *page)
{
    pdf_drop_obj(ctx, reinterpret_cast<pdf_page *>(page)->obj);
}

fz_rect bound_text_page(fz_context *ctx, fz_page *page)
{
    return pdf_bound_page(ctx, reinterpret_cast<pdf_page *>(page));
}

void run_text_page(fz_context *ctx, fz_page *page, fz_device *device, fz_matrix ctm, fz_cookie *cookie)
{
    pdf_run_page_contents(ctx, reinterpret_cast<pdf_page *>(page), device, ctm, cookie);
}

// Page `index` of `doc` for its text; any other document type's page as
// fz_load_page loads it. Inside a guarded block.
fz_page *load_text_page(fz_context *ctx, fz_document *doc, int index)
{
    pdf_document *pdf = pdf_document_from_fz_document(ctx, doc);
    if (!pdf)
        return fz_load_page(ctx, doc, index);
    pdf_obj *object = pdf_lookup_page_obj(ctx, pdf, index);
    pdf_page *page = fz_new_derived_page(ctx, pdf_page, doc);
    page->doc = pdf;
    page->obj = pdf_keep_obj(ctx, object);
    page->super.number = index;
    page->super.drop_page = drop_text_page;
    page->super.bound_page = bound_text_page;
    page->super.run_page_contents = run_text_page;
    return &page->super;
}

// Drops the objects the worker's document has parsed that nothing else
// holds (the pages searched, their resources, the objects of the object
// streams they came from); what the worker's store holds, its fonts among
// them, stays. Done when a run ends, not when a worker moves to another
// stretch of pages: there the page tree and the resources the pages share
// would be parsed again (half as much work again on a 2,415-page manual). A
// later search matches in the kept texts or parses what it needs again. Only
// memory is at stake: a failure is ignored.
void drop_parsed_objects(SearchCache::Worker &worker) noexcept
{
    try {
        if (pdf_document *pdf = pdf_document_from_fz_document(worker.ctx, worker.doc))
            guarded(worker.ctx, [&] { pdf_clear_xref(worker.ctx, pdf); });
    } catch (...) {
    }
}

} // namespace

QList<QRectF> Page::search(const QString &needle) const
{
    if (needle.isEmpty())
        return {};
    const QByteArray utf8 = needle.toUtf8();
    bool whole = true;
    const Owned<fz_stext_page> text = extract_text(d->ctx(), d->page, whole);
    if (!whole)
        throw Error(QStringLiteral("Part of this page's text could not be read."));
    return search_text(d->ctx(), text.get(), utf8);
}

// --- The search cache ---------------------------------------------------------------

SearchCache::SearchCache(std::shared_ptr<Context> context, const QByteArray &bytes, const QByteArray &magic,
                         bool repair_tree)
    : context(std::move(context)), bytes(bytes), magic(magic), repair_tree(repair_tree)
{
}

SearchCache::~SearchCache()
{
    // No search runs any more: each held a reference.
    for (const std::unique_ptr<Worker> &worker : workers) {
        if (!worker->ctx)
            continue;
        fz_drop_document(worker->ctx, worker->doc);
        fz_drop_context(worker->ctx);
    }
}

SearchCache::Worker *SearchCache::take_worker(int most)
{
    Worker *worker = nullptr;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        for (const std::unique_ptr<Worker> &candidate : workers) {
            if (candidate->busy.try_lock()) {
                worker = candidate.get();
                break;
            }
        }
        if (!worker) {
            if (int(workers.size()) >= most)
                return nullptr;
            workers.push_back(std::make_unique<Worker>());
            worker = workers.back().get();
            worker->busy.lock();
        }
    }
    // Opened outside the lock, so that the workers open theirs at once; a
    // worker whose open failed tries again when it is next taken.
    try {
        if (!worker->ctx)
            worker->ctx = new_private_context();
        if (!worker->doc) {
            worker->doc = open_document_from_bytes(worker->ctx, bytes, magic.constData(), repair_tree).release();
            pdf_document *pdf = pdf_document_from_fz_document(worker->ctx, worker->doc);
            worker->tree_walked_rebuilt = repair_tree && pdf && pdf_was_repaired(worker->ctx, pdf);
        }
    } catch (...) {
        worker->busy.unlock();
        throw;
    }
    return worker;
}

void SearchCache::give_back(Worker *worker)
{
    worker->busy.unlock();
}

void SearchCache::size_for(int pages)
{
    const std::lock_guard<std::mutex> lock(mutex);
    if (texts.size() == size_t(pages))
        return;
    texts.resize(size_t(pages));
    overdue.resize(size_t(pages), 0);
}

// --- A search --------------------------------------------------------------------

struct Search::State
{
    std::shared_ptr<SearchCache> cache;
    QByteArray utf8;
    int count = 0;
    std::function<void()> on_finished;

    std::atomic<bool> cancelled{false};
    std::atomic<int> done{0};
    Cookies cookies;

    mutable std::mutex mutex;
    mutable std::condition_variable ended;
    bool over = false;
    Result result;
    std::thread thread;

    bool stopping() const { return cancelled || cache->closed; }
    void run();
    QList<QRectF> search_page(SearchCache::Worker &worker, int index, std::exception_ptr &error);
};

// One page in `worker`: the kept text when there is one, else the page loaded
// and its text extracted (and kept while the budget allows). A page read only
// in part gives the hits it has and its error.
QList<QRectF> Search::State::search_page(SearchCache::Worker &worker, int index, std::exception_ptr &error)
{
    fz_context *ctx = worker.ctx;
    // Set once, and kept until the cache goes.
    const KeptText *kept = nullptr;
    bool room = false;
    {
        const std::lock_guard<std::mutex> lock(cache->mutex);
        if (cache->overdue[size_t(index)])
            throw Timeout(overdue_search());
        kept = cache->texts[size_t(index)].get();
        room = cache->text_bytes < text_budget();
    }
    if (kept)
        return search_text(ctx, kept->unpack(worker.unpacked), utf8);
    Owned<fz_page> page(ctx);
    if (pdf_document *pdf = pdf_document_from_fz_document(ctx, worker.doc))
        repair_page_tree_after_rebuild(ctx, pdf, worker.tree_walked_rebuilt);
    guarded(ctx, [&] { page = load_text_page(ctx, worker.doc, index); });
    bool whole = true;
    Owned<fz_stext_page> text(ctx);
    try {
        text = extract_text(ctx, page.get(), whole, &cookies).release();
    } catch (const Timeout &) {
        const std::lock_guard<std::mutex> lock(cache->mutex);
        cache->overdue[size_t(index)] = 1;
        throw;
    }
    QList<QRectF> found = search_text(ctx, text.get(), utf8);
    if (!whole) {
        // Read again by the next search: the memory may be there then.
        error = std::make_exception_ptr(Error(QStringLiteral("Part of this page's text could not be read.")));
        return found;
    }
    if (!room)
        return found;
    std::unique_ptr<KeptText> packed = KeptText::pack(text.get());
    if (!packed)
        return found;
    const std::size_t size = packed->bytes();
    const std::lock_guard<std::mutex> lock(cache->mutex);
    if (cache->text_bytes + size <= text_budget()) {
        cache->texts[size_t(index)] = std::move(packed);
        cache->text_bytes += size;
    }
    return found;
}

void Search::State::run()
{
    cache->size_for(count);
    std::vector<QList<QRectF>> pages(static_cast<size_t>(count));
    std::vector<std::exception_ptr> errors(static_cast<size_t>(count));
    std::vector<char> reached(static_cast<size_t>(count), 0);
    std::mutex open_mutex;
    std::exception_ptr open_error;
    // As many workers as threads: a later search finds every worker it can
    // use already open.
    const int threads = std::min(core_count(), count);
    PageRanges ranges(count, threads);
    std::atomic<int> runs{0};
    try {
        // The runs' own contexts go unused: each works in its worker's.
        run_in_parallel(*cache->context, nullptr, threads, [&](fz_context *, bool) {
            const int run = runs++;
            SearchCache::Worker *worker = nullptr;
            try {
                worker = cache->take_worker(threads);
            } catch (...) {
                const std::lock_guard<std::mutex> lock(open_mutex);
                if (!open_error)
                    open_error = std::current_exception();
                return;
            }
            if (!worker)
                return;  // every worker is in use: the others share out the pages
            for (int index = ranges.take(run); index >= 0 && !stopping(); index = ranges.take(run)) {
                reached[size_t(index)] = 1;
                try {
                    pages[size_t(index)] = search_page(*worker, index, errors[size_t(index)]);
                } catch (...) {
                    // Kept as thrown: a page past the work budget stays a Timeout.
                    errors[size_t(index)] = std::current_exception();
                }
                ++done;
            }
            drop_parsed_objects(*worker);
            cache->give_back(worker);
        });
    } catch (...) {
        const std::lock_guard<std::mutex> lock(open_mutex);
        if (!open_error)
            open_error = std::current_exception();
    }

    Result outcome;
    outcome.cancelled = cancelled;
    for (int index = 0; index < count; ++index) {
        std::exception_ptr error = errors[size_t(index)];
        if (!reached[size_t(index)] && !outcome.cancelled)
            error = open_error ? open_error : std::make_exception_ptr(Stopped());
        else if (error && outcome.cancelled)
            error = nullptr;  // a page the cancel broke off is only not searched
        if (!error)
            continue;
        ++outcome.failed_pages;
        if (outcome.first_failed < 0) {
            outcome.first_failed = index;
            outcome.first_error = error;
            try {
                std::rethrow_exception(error);
            } catch (const std::exception &failure) {
                outcome.failure = QString::fromUtf8(failure.what());
            } catch (...) {
                outcome.failure = QStringLiteral("unknown error");
            }
        }
    }
    outcome.pages = std::move(pages);
    {
        const std::lock_guard<std::mutex> lock(mutex);
        result = std::move(outcome);
        over = true;
    }
    ended.notify_all();
    if (on_finished)
        on_finished();
}

Search::Search(std::shared_ptr<State> state) : d(std::move(state)) {}

Search::~Search()
{
    cancel();
    if (d->thread.joinable())
        d->thread.join();
}

void Search::cancel()
{
    d->cancelled = true;
    d->cookies.stop();
}

int Search::page_count() const
{
    return d->count;
}

int Search::pages_done() const
{
    return d->done;
}

bool Search::finished() const
{
    const std::lock_guard<std::mutex> lock(d->mutex);
    return d->over;
}

bool Search::wait(int milliseconds) const
{
    std::unique_lock<std::mutex> lock(d->mutex);
    return d->ended.wait_for(lock, std::chrono::milliseconds(milliseconds), [&] { return d->over; });
}

const Search::Result &Search::result() const
{
    static const Result none;
    return finished() ? d->result : none;
}

std::unique_ptr<Search> Document::start_search(const QString &needle, std::function<void()> finished) const
{
    auto state = std::make_shared<Search::State>();
    state->cache = d->search;
    state->utf8 = needle.toUtf8();
    state->count = page_count();
    state->on_finished = std::move(finished);
    auto search = std::make_unique<Search>(state);
    if (needle.isEmpty() || state->count <= 0) {
        state->result.pages.resize(size_t(std::max(0, state->count)));
        state->over = true;
        if (state->on_finished)
            state->on_finished();
        return search;
    }
    Search::State *running = state.get();
    try {
        state->thread = std::thread([running] { running->run(); });
    } catch (const std::system_error &) {
        // The system refused a thread: the search runs here, to its end.
        running->run();
    }
    return search;
}

void Document::search_pages(const QString &needle,
                            const std::function<void(int index, const QList<QRectF> &hits)> &hits) const
{
    const std::unique_ptr<Search> search = start_search(needle);
    while (!search->wait(1000)) {
    }
    const Search::Result &result = search->result();
    const int count = int(result.pages.size());
    const int reported = result.first_failed < 0 ? count : result.first_failed;
    for (int index = 0; index < reported; ++index)
        hits(index, result.pages[size_t(index)]);
    if (result.first_error)
        std::rethrow_exception(result.first_error);
}

} // namespace engine
