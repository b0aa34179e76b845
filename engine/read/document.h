#pragma once

// Engine-internal: what engine.h's Document and Page hold on the MuPDF side.

#include "engine/mupdf/context.h"

#include <QByteArray>
#include <QRect>
#include <QString>

#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace engine {

class DisplayList;
struct SearchCache;

struct Document::Impl
{
    std::shared_ptr<Context> context;
    // The file image the document was opened from and the type it was opened
    // as: what MuPDF reads the document from (it must outlive `doc`, which
    // the destructor drops first), and what workers open their own
    // documents from.
    QByteArray bytes;
    QByteArray magic;
    fz_document *doc = nullptr;
    quint64 serial = 0;

    // Find's workers and the pages' texts (engine/read/search_cache.h),
    // made when the document opens; searches share it.
    std::shared_ptr<SearchCache> search;
    // Whether the page tree was repaired after MuPDF rebuilt the file's
    // cross-reference table (engine/read/page_tree.h); page counts, page
    // lookups and require_pdf repair it first when it was not, so that
    // nothing counts, stamps or writes a tree whose counts no walk checked.
    mutable bool tree_walked_rebuilt = false;
    void repair_tree_after_rebuild() const;
    ~Impl();
    fz_context *ctx() const { return context->current(); }
    // The PDF view of the document, or null for other formats.
    pdf_document *pdf() const;
    // The PDF view, or Error for another format.
    pdf_document *require_pdf() const;
    // Whether the page tree needed a repair when the document opened.
    bool tree_repaired_at_open = false;

    // What the program has added after the content of a page it stamped, by
    // the page object's number: the stream that ends the page's contents and
    // the operators it holds, or the refusal the page's content earned. Only
    // a page's first stamp reads, balances and probes its content.
    struct AddedContent
    {
        int stream = 0;
        QByteArray operators;
        QString refusal;
    };
    std::map<int, AddedContent> added_content;
    // The number of objects the document had before the first page edit:
    // those the program adds come after them.
    int objects_before_edits = 0;
};

// Opens the document MuPDF reads from `bytes` (which must outlive it) as type
// `magic`. A PDF's page tree is repaired first (engine/read/page_tree.h), so
// that every page that exists is found and no page that does not, unless
// `repair_tree` is false (for a second document of the same bytes whose
// first needed no repair); `repaired`, when given, says whether the repair
// changed the tree.
Owned<fz_document> open_document_from_bytes(fz_context *ctx, const QByteArray &bytes, const char *magic,
                                            bool repair_tree = true, bool *repaired = nullptr);

struct Page::Impl
{
    std::shared_ptr<Context> context;
    fz_page *page = nullptr;
    ~Impl();
    fz_context *ctx() const { return context->current(); }
};

// `area` (image pixels) of the page image of `list` at `scale`, on up to
// `threads` threads (the calling one included), each thread under the work
// budget: past it, Timeout. `format` is QImage::Format_RGB888 or
// QImage::Format_RGB32 (the same pixels); an RGB32 image is drawn into
// `spare` where that is an image of the area's size and format that shares
// its pixels with no other.
QImage render_list_area(const DisplayList &list, double scale, const QRect &area, int threads,
                        QImage::Format format = QImage::Format_RGB888, QImage spare = QImage());

} // namespace engine
