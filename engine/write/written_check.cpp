// Checking a written file before it replaces anything: it must open without
// repair, hold as many pages as the document it was written from, every page
// whose content streams decoded in that document must decode in it just as
// well, and hold the content the open document read for it.

#include "engine/read/document.h"
#include "engine/read/encryption.h"
#include "engine/read/page_tree.h"

#include <QHash>
#include <QString>

#include <algorithm>
#include <vector>

namespace engine {

namespace {

// Collects the warnings MuPDF raises while it is installed; MuPDF reports
// many recoverable faults (a stream cut short, an object that is not where
// the cross-reference table says) only as a warning and goes on.
struct WarningTrap
{
    fz_context *ctx;
    int count = 0;
    char first[256] = {};
    fz_warning_cb *previous_cb = nullptr;
    void *previous_user = nullptr;

    explicit WarningTrap(fz_context *c) : ctx(c)
    {
        fz_flush_warnings(ctx);
        previous_cb = fz_warning_callback(ctx, &previous_user);
        fz_set_warning_callback(ctx, &WarningTrap::record, this);
    }
    ~WarningTrap()
    {
        fz_flush_warnings(ctx);
        fz_set_warning_callback(ctx, previous_cb, previous_user);
    }
    WarningTrap(const WarningTrap &) = delete;
    WarningTrap &operator=(const WarningTrap &) = delete;

    static void record(void *user, const char *message)
    {
        auto *trap = static_cast<WarningTrap *>(user);
        if (trap->count++ == 0) {
            std::strncpy(trap->first, message, sizeof trap->first - 1);
            trap->first[sizeof trap->first - 1] = '\0';
        }
    }
};

// A digest of each decoded content stream of a page, in order.
using StreamDigests = std::vector<size_t>;

struct PageResult
{
    ContentDecode decode = ContentDecode::clean;
    QString message;
};

// Decoded bytes read from one content stream at most. Real content streams
// stay far below it; a stream that inflates without end (a compression bomb)
// is checked only this far, so that the check ends in about a second.
constexpr size_t max_checked_stream_bytes = size_t(256) << 20;

// Decodes every content stream of page `index` (its object `known_page` when
// that is known), reading and dropping the decoded bytes. MuPDF's reads turn
// most decoding errors into a warning and an early end of the stream, so the
// trap's warnings count as faults too.
PageResult decode_page(fz_context *ctx, pdf_document *doc, int index, pdf_obj *known_page, WarningTrap &trap,
                       StreamDigests *digests = nullptr)
{
    PageResult result;
    if (digests)
        digests->clear();
    const int warnings_before = trap.count;
    Owned<fz_stream> stream(ctx);
    unsigned char scratch[64 * 1024];
    try {
        guarded(ctx, [&] {
            pdf_obj *page = known_page ? known_page : pdf_lookup_page_obj(ctx, doc, index);
            pdf_obj *contents = pdf_dict_get(ctx, page, PDF_NAME(Contents));
            const int n = pdf_is_array(ctx, contents) ? pdf_array_len(ctx, contents) : (contents ? 1 : 0);
            for (int i = 0; i < n; ++i) {
                pdf_obj *part = pdf_is_array(ctx, contents) ? pdf_array_get(ctx, contents, i) : contents;
                if (!pdf_is_stream(ctx, part))
                    fz_throw(ctx, FZ_ERROR_GENERIC, "content stream %d is not a stream", i + 1);
                stream = pdf_open_stream(ctx, part);
                size_t total = 0;
                size_t got = 0;
                size_t digest = 0;
                while (total < max_checked_stream_bytes
                       && (got = fz_read(ctx, stream.get(), scratch, sizeof scratch)) > 0) {
                    total += got;
                    if (digests)
                        digest = qHashBits(scratch, got, digest);
                }
                stream = nullptr;
                if (digests)
                    digests->push_back(digest);
            }
            fz_flush_warnings(ctx);
        });
    } catch (const Error &error) {
        result.decode = ContentDecode::error;
        result.message = error.message();
        return result;
    }
    if (trap.count > warnings_before) {
        result.decode = ContentDecode::warnings;
        result.message = QString::fromUtf8(trap.first);
    }
    return result;
}

[[noreturn]] void fail(const QString &why)
{
    throw Error(QStringLiteral("The written file failed its check: %1").arg(why));
}

} // namespace

ContentDecode Document::content_decode(int index) const
{
    pdf_document *doc = d->require_pdf();
    WarningTrap trap(d->ctx());
    return decode_page(d->ctx(), doc, index, nullptr, trap).decode;
}

namespace {

// The page objects of `doc` in order, found by one walk of the page tree:
// looking each one up from the root would make the check quadratic in the
// page count for a flat /Kids array. (MuPDF's pdf_load_page_tree would do it
// too, but leaks the objects it loads.) The objects stay owned by the
// document. A tree the walk cannot follow whole (a cycle, a subtree two nodes
// share, more pages than counted) is copied from a damaged source as it was;
// its pages are then looked up one by one (null here), as MuPDF shows them,
// and judged against the source's like any other.
class PageObjects
{
public:
    PageObjects(fz_context *ctx, pdf_document *doc, int count) : pages(ctx)
    {
        PageTreeWalk walk;
        try {
            guarded(ctx, [&] {
                pages = static_cast<pdf_obj **>(fz_malloc(ctx, sizeof(pdf_obj *) * size_t(std::max(count, 1))));
            });
            walk.pages = pages.get();
            walk.capacity = count;
            walk_page_tree(ctx, doc, walk);
        } catch (const Error &) {
            walk.complete = false;
        }
        walked = walk.complete && walk.found == count;
    }
    pdf_obj *operator[](int index) const { return walked ? pages.get()[index] : nullptr; }

private:
    Owned<pdf_obj *> pages;
    bool walked = false;
};

// Whether `inner` appears in `outer` as one unbroken run: the content streams
// of a page as it was open, among those of its saved page, which adds its
// stamps before and after them.
bool contains_run(const StreamDigests &outer, const StreamDigests &inner)
{
    return std::search(outer.begin(), outer.end(), inner.begin(), inner.end()) != outer.end();
}

} // namespace

struct AsOpened::Data
{
    int page_count = 0;
    EncryptionIdentity encryption;
    struct PageContent
    {
        // Whether the page's content could be read (cleanly, or where MuPDF
        // warned and read what it could, which is what the user saw).
        bool readable = false;
        StreamDigests streams;
    };
    std::vector<PageContent> pages;
};

AsOpened::AsOpened(std::shared_ptr<const Data> data) : d(std::move(data)) {}

AsOpened AsOpened::record(const Document &document)
{
    fz_context *ctx = document.impl().ctx();
    pdf_document *doc = document.impl().require_pdf();
    auto data = std::make_shared<Data>();
    data->page_count = document.page_count();
    data->encryption = encryption_identity(ctx, doc);
    data->pages.resize(size_t(data->page_count));
    const PageObjects pages(ctx, doc, data->page_count);
    for (int i = 0; i < data->page_count; ++i) {
        Data::PageContent &page = data->pages[size_t(i)];
        WarningTrap trap(ctx);
        page.readable = decode_page(ctx, doc, i, pages[i], trap, &page.streams).decode != ContentDecode::error;
        if (!page.readable)
            page.streams = {};
    }
    return AsOpened(std::move(data));
}

namespace {

// The written file must open as the document the user had open did: without
// a password (that document needed none), and encrypted as it was, with the
// same owner password and permissions.
void check_opens_as(const Document &written, const AsOpened::Data &opened)
{
    if (written.needs_password())
        fail(QStringLiteral("it needs a password to open"));
    const EncryptionIdentity found = encryption_identity(written.impl().ctx(), written.impl().require_pdf());
    if (found.encrypted != opened.encryption.encrypted)
        fail(opened.encryption.encrypted ? QStringLiteral("it lost its encryption") : QStringLiteral("it is encrypted"));
    if (found != opened.encryption)
        fail(QStringLiteral("its owner password or permissions changed"));
}

void check_written_file(const QByteArray &bytes, const Document &source, const AsOpened::Data *opened)
{
    std::unique_ptr<Document> written;
    try {
        written = Document::open_memory(bytes);
    } catch (const Error &error) {
        fail(error.message());
    }
    fz_context *ctx = written->impl().ctx();
    pdf_document *doc = written->impl().pdf();
    if (!doc)
        fail(QStringLiteral("it is not a PDF file"));
    const auto repaired = [&] {
        // Set when MuPDF had to rebuild the cross-reference table, which it
        // does silently, also later while loading objects.
        if (doc->repair_attempted)
            fail(QStringLiteral("its cross-reference table is damaged"));
    };
    repaired();
    // Page lookups skip whole subtrees by their /Count: a tree whose counts
    // the open had to mend finds other pages in a reader that trusts them.
    if (written->impl().tree_repaired_at_open)
        fail(QStringLiteral("its page tree is damaged"));
    if (opened)
        check_opens_as(*written, *opened);

    int expected = 0;
    int count = 0;
    int copied = 0;
    try {
        copied = source.page_count();
        expected = opened ? opened->page_count : copied;
        count = written->page_count();
    } catch (const Error &error) {
        fail(error.message());
    }
    if (count != expected)
        fail(QStringLiteral("it has %1 pages instead of %2").arg(count).arg(expected));
    if (copied != expected)
        fail(QStringLiteral("it has %1 pages instead of %2").arg(copied).arg(expected));

    const PageObjects pages(ctx, doc, count);
    StreamDigests written_streams;
    for (int i = 0; i < count; ++i) {
        PageResult result;
        {
            WarningTrap trap(ctx);
            result = decode_page(ctx, doc, i, pages[i], trap, opened ? &written_streams : nullptr);
        }
        if (result.decode != ContentDecode::clean && result.decode > source.content_decode(i))
            fail(QStringLiteral("the content of page %1 does not decode (%2)")
                     .arg(i + 1)
                     .arg(result.message));
        repaired();
        // The document as it was open: each page whose content could be read
        // there must be found whole in the written page.
        if (opened && opened->pages[size_t(i)].readable && !contains_run(written_streams, opened->pages[size_t(i)].streams))
            fail(QStringLiteral("the content of page %1 differs from the document's").arg(i + 1));
    }
}

} // namespace

void check_written(const QByteArray &bytes, const Document &source)
{
    check_written_file(bytes, source, nullptr);
}

void check_written(const QByteArray &bytes, const Document &copy, const AsOpened &opened)
{
    check_written_file(bytes, copy, &opened.data());
}

} // namespace engine
