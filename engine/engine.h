#pragma once

// The program's only door to MuPDF. The headers in engine/ (this one,
// display_list.h, stamp_layout.h, allocator.h) speak Qt; MuPDF's headers stay
// inside the engine's rooms: mupdf/ (contexts, the owning handle, the worker
// threads and their contract, the work budget, the allocator), read/
// (opening, the page tree, display lists, search), write/ (page edits, fonts,
// the writer, the written-file check) and text/ (the stamp fonts and their
// layout). Every MuPDF error surfaces as engine::Error carrying MuPDF's own
// message text.

#include <QByteArray>
#include <QDateTime>
#include <QImage>
#include <QList>
#include <QPointF>
#include <QRectF>
#include <QSize>
#include <QSizeF>
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

namespace engine {

class Error : public std::runtime_error
{
public:
    explicit Error(const QString &message);
    QString message() const;
};

// The interpretation of a page for a render or a search ran past the work
// budget and was abandoned.
class Timeout : public Error
{
public:
    using Error::Error;
};

// How long the interpretation of one page for a render or a search may run
// before it is abandoned with Timeout, in milliseconds. A dense vector page
// that takes 3 s to draw is far inside it; a file built to make MuPDF draw
// without end (forms nested to draw each other millions of times) is stopped.
constexpr int default_work_budget_ms = 20000;

// The budget in force, and a replacement for it (0 puts the default back)
// that returns the previous one. For tests, which cannot wait 20 s per file.
int work_budget_ms();
int set_work_budget_ms(int milliseconds);

struct Context;

// Lets the calling thread, not the GUI thread, open and use documents for
// the scope's lifetime: it leases a context of its own, in which every
// document and page call made on this thread works. A document is used by
// one thread at a time: one opened in the scope is used and closed there, or
// handed to the GUI thread once this thread no longer touches it (the
// document keeps no context of its own). At most one scope per thread.
class ThreadScope
{
public:
    ThreadScope();
    ~ThreadScope();
    ThreadScope(const ThreadScope &) = delete;
    ThreadScope &operator=(const ThreadScope &) = delete;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// How the content streams of a page decode: without a fault, with MuPDF
// warnings (MuPDF turns most decoding errors into a warning and an early end
// of the stream), or with an error. Ordered: worse is greater.
enum class ContentDecode { clean, warnings, error };

// One page of an open document. Keeps its document's context alive.
class Page
{
public:
    ~Page();
    Page(const Page &) = delete;
    Page &operator=(const Page &) = delete;

    // Page space: points, origin at the top-left corner of the bounds, y down.
    QSizeF size() const;

    // The page's bounds as MuPDF reports them (for a PDF page: the crop box
    // after /Rotate, moved so it starts at the origin).
    QRectF bounds() const;

    // Rasterizes the page through the matrix (scale, 0, 0, scale, 0, 0) as RGB
    // without alpha, on the calling thread, in the engine's bands
    // (engine/display_list.h), so that tiles and renders on several threads
    // give the same pixels. Fails for a scale that is not positive and for an
    // image over max_render_pixels, and with Timeout past the work budget.
    QImage render(double scale) const;

    // Every hit of `needle` on the page, in MuPDF's order, as page-space
    // rectangles (the bounding box of each hit quad). Fails with Timeout when
    // reading the page's text runs past the work budget.
    QList<QRectF> search(const QString &needle) const;

    // The page's text as MuPDF extracts it (its contents without
    // annotations), lines ending in a newline. `complete`, when given, tells
    // whether MuPDF read the content to its end (a syntax error it cannot
    // read past ends the page early). Fails with Timeout past the work budget.
    QString text(bool *complete = nullptr) const;

    struct Impl;
    explicit Page(std::unique_ptr<Impl> impl);
    Impl &impl() const { return *d; }

private:
    std::unique_ptr<Impl> d;
};

// Largest image a render may produce: 2^28 pixels (768 MiB as RGB), with
// neither side over 32767 pixels (the most a QImage painter and an X11
// drawable take). At 400 % an A0 page is 9536 × 13482 px (129 Mpx), ISO 2A0
// 13482 × 19072 (257 Mpx) and ARCH E 10368 × 13824 (143 Mpx): all fit. The
// largest page PDF allows, 14400 pt square, fits up to 113 %; beyond that its
// render fails before anything is allocated.
constexpr qint64 max_render_pixels = qint64(1) << 28;
constexpr int max_render_side = 32767;

// Whether a render of width_pt × height_pt points at `scale` stays within the
// pixel budget.
bool render_fits(double width_pt, double height_pt, double scale);

// The size in pixels of the image Page::render(scale) makes of a page with
// these bounds, as MuPDF rounds it, without rendering anything.
QSize render_size(const QRectF &bounds, double scale);

// A search of every page of a document for one needle (Document::
// start_search), running on threads of its own from the moment it starts:
// the thread that started it may watch it, wait for it or cancel it.
// Destroying it cancels it and waits until its threads have stopped (at the
// next operator of the pages being read). It outlives its document safely:
// closing the document stops it.
class Search
{
public:
    struct Result
    {
        // Each page's hits as Page::search gives them (none for a page that
        // failed or was not reached).
        std::vector<QList<QRectF>> pages;
        // Pages whose text could not be read whole (MuPDF ran out of memory,
        // the work budget ran out, the page is damaged, or it was not reached
        // because the document closed): their hits are missing, so the hits
        // found are a part of the document's. The first such page (-1 for
        // none) and its error.
        int failed_pages = 0;
        int first_failed = -1;
        QString failure;
        std::exception_ptr first_error;
        // Whether cancel() stopped it before its end.
        bool cancelled = false;
    };

    ~Search();
    Search(const Search &) = delete;
    Search &operator=(const Search &) = delete;

    // Stops the search at its next page; its result then says cancelled.
    void cancel();
    int page_count() const;
    // Pages searched so far (also those that failed).
    int pages_done() const;
    bool finished() const;
    // Waits until the search has ended, at most `milliseconds`; whether it has.
    bool wait(int milliseconds) const;
    // The outcome, once finished() (before that: empty).
    const Result &result() const;

    struct State;
    explicit Search(std::shared_ptr<State> state);

private:
    std::shared_ptr<State> d;
};

// An open document. Not copyable; closing is destruction.
//
// A document is read from bytes it holds itself: open() reads the whole file
// once, so that another program rewriting the file afterwards (in place, as
// rsync --inplace does) cannot mix new bytes into what the document reads.
// A PDF's page tree is checked when it opens: a /Count that the tree does not
// hold (negative, absurd, or just wrong) is corrected to the pages that exist.
class Document
{
public:
    // Reads the file at `path` and opens it, choosing the document type from
    // the file name as MuPDF does when it opens a path. A file larger than the
    // engine's memory cap is refused.
    static std::unique_ptr<Document> open(const QString &path);
    // Opens `bytes`, which the document keeps (sharing them, not copying).
    // `magic` is a file name or extension that selects the document type.
    static std::unique_ptr<Document> open_memory(const QByteArray &bytes, const char *magic = "pdf");
    ~Document();
    Document(const Document &) = delete;
    Document &operator=(const Document &) = delete;

    bool needs_password() const;
    int page_count() const;
    std::unique_ptr<Page> load_page(int index) const;

    // Searches every page for `needle` as Page::search does and calls
    // `hits(index, rectangles)` on the calling thread for each page in
    // ascending order, with what Page::search returns for it. The pages are
    // searched on every core, each worker with a document of its own opened
    // from bytes(). If a page fails, the pages before it are reported and its
    // error is thrown. Each page's extracted text is kept, within a memory
    // budget, until the document closes, so a later search only matches; a
    // page past the work budget fails at once in later searches.
    void search_pages(const QString &needle,
                      const std::function<void(int index, const QList<QRectF> &hits)> &hits) const;

    // Starts searching every page for `needle` as search_pages does, on
    // threads of its own, and returns at once. Every page is searched, also
    // after one fails. The workers and their documents are opened at the
    // first search and kept, with the pages' texts, until the document
    // closes. `finished`, when given, is called on the search's own thread
    // once the result is ready.
    std::unique_ptr<Search> start_search(const QString &needle, std::function<void()> finished = {}) const;

    // A number no other document opened in this process shares.
    quint64 serial() const;

    // The file image the document was opened from.
    const QByteArray &bytes() const;

    // Loads page `index`'s content streams and decodes them, dropping the
    // decoded bytes (at most 256 MiB a stream are read). Fonts, images and
    // other resources are not read.
    ContentDecode content_decode(int index) const;

    // The whole document as a PDF file image (default write options).
    QByteArray serialize() const;

    // Adds black text over page `index`'s content, in Helvetica where the
    // text allows; its baseline starts at the page-space point `baseline`.
    void insert_text(int index, QPointF baseline, const QString &text, double size);

    // Adds the PNG image `png` (alpha kept) over page `index`'s content,
    // stretched into the page-space rectangle `rect`.
    void insert_image(int index, const QRectF &rect, const QByteArray &png);

    // Reduces the document to the pages `indices` (0-based, ascending, each
    // once), for a printout of those pages: the page tree then holds only
    // them, each with what it inherited, and what reaches the other pages
    // from outside the page tree (outline, named destinations, links, form
    // fields, the structure tree) is dropped, so that a collected save
    // writes those pages alone.
    void keep_pages(const QList<int> &indices);

    struct SaveOptions
    {
        int garbage = 4;       // MuPDF's garbage collection level, 0 to 4
        bool compress = true;  // Deflate streams that are not compressed
        // Levels 3 and 4 merge duplicate objects by hashing them first
        // (deduplicate_objects); true leaves it to MuPDF's own pass, which
        // compares every pair of objects (for comparisons in tests and
        // benchmarks).
        bool library_dedup = false;
    };
    // Writes the whole document (never incrementally) to `path`.
    void save(const QString &path, const SaveOptions &options) const;
    QByteArray save_to_memory(const SaveOptions &options) const;

    // What the document's signatures ask of a save. A signed field is a
    // signature field (/FT /Sig) whose /V holds a signature dictionary; the
    // certification is the /P of the signature in /Perms /DocMDP (1: no
    // change allowed, 2: filling in forms and signing, 3: also annotations),
    // 0 without one.
    struct Signatures
    {
        int signed_fields = 0;
        int certification = 0;
    };
    Signatures signatures() const;

    // Whether the changes can be appended to bytes() as an update (MuPDF
    // cannot append to a file whose cross-reference table it had to rebuild).
    bool can_append() const;

    // The file as opened, bytes() unchanged, followed by one incremental
    // update holding the objects changed or added since it was opened, with a
    // cross-reference section of the kind the file's last one is (a table or
    // a stream). Nothing is rewritten, so every signature over the opened
    // bytes still covers the same bytes. Encryption is kept.
    QByteArray save_incremental() const;

    // Records a save at `now`: the Info dictionary's /ModDate (an Info
    // dictionary is added where there is none) and the XMP packet's
    // xmp:ModifyDate and xmp:MetadataDate; the first /ID element is kept and
    // the second is new (random), an /ID is added where there is none. With
    // `drop_pdfa`, the XMP loses its PDF/A identification. The XMP is written
    // back uncompressed, so any XMP reader finds it.
    void update_metadata(const QDateTime &now, bool drop_pdfa);

    struct Impl;
    explicit Document(std::unique_ptr<Impl> impl);
    Impl &impl() const { return *d; }

private:
    std::unique_ptr<Impl> d;
};

// Opens the PDF file image `bytes` from memory and checks it against
// `source`, the document it was written from: it opens without repair, has
// the same page count, and no page's content decodes worse than in `source`
// (a page whose content decodes cleanly there must decode cleanly in the
// file, without an error or a MuPDF warning). Each page of the file is
// decoded once; a page of `source` only when the file's page has a fault.
// Throws Error saying what failed.
void check_written(const QByteArray &bytes, const Document &source);

// What a whole written copy is checked against besides the copy it was
// written from: the document as the user had it open. It is recorded from a
// document opened from the same bytes by the same open, before anything is
// written into it: the copy itself, just opened, is such a document. Later
// reads can read it otherwise (MuPDF rebuilds a damaged file's cross-
// reference table when an object fails to load, and may find a page fewer
// then), and the stamps change its pages, so the facts are kept rather than
// the document: the page count, the encryption (method, owner password,
// permissions) and, for each page whose content streams decode cleanly, a
// digest of each decoded stream. Recording decodes every page's content
// streams (at most 256 MiB a stream), as the check does.
class AsOpened
{
public:
    static AsOpened record(const Document &document);

    struct Data;
    const Data &data() const { return *d; }

private:
    explicit AsOpened(std::shared_ptr<const Data> data);
    std::shared_ptr<const Data> d;
};

// As above for `copy`, the document the file was written from, and also
// against `opened`, the document the copy was made from (the one the user
// has open): the file opens as it did (without a password, and with the
// same encryption, owner password and permissions), has its page count, and
// each of its pages whose content decoded cleanly keeps that content whole,
// stamped content added before and after it.
void check_written(const QByteArray &bytes, const Document &copy, const AsOpened &opened);

} // namespace engine
