#pragma once

// Engine-internal: what Find keeps of an open document from one search to
// the next. Shared by the document and the searches running on it, so that
// a search still running when the document closes keeps what it reads until
// it has stopped.

#include "engine/mupdf/context.h"
#include "engine/read/kept_text.h"

#include <QByteArray>

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace engine {

struct SearchCache
{
    // One worker: a context that shares nothing with the others (MuPDF's text
    // extraction takes a reference to the character's font under the
    // allocation lock for every character, so workers on clones meet there)
    // and a document of its own opened in it from `bytes`, and the memory it
    // unpacks kept texts into. Used by one thread at a time, the one holding
    // `busy`.
    struct Worker
    {
        fz_context *ctx = nullptr;
        fz_document *doc = nullptr;
        // As Document::Impl::tree_walked_rebuilt, for this worker's document.
        bool tree_walked_rebuilt = false;
        UnpackedText unpacked;
        std::mutex busy;
    };

    SearchCache(std::shared_ptr<Context> context, const QByteArray &bytes, const QByteArray &magic,
                bool repair_tree);
    ~SearchCache();
    SearchCache(const SearchCache &) = delete;
    SearchCache &operator=(const SearchCache &) = delete;

    // A worker that no thread is using, its document open, taken by the
    // calling thread (give it back with give_back on the same thread). A new
    // one is made only while fewer than `most` exist; null when that many
    // are all taken. Throws when the worker's document cannot be opened.
    Worker *take_worker(int most);
    void give_back(Worker *worker);

    // Sizes the per-page tables for `pages` pages (once).
    void size_for(int pages);

    const std::shared_ptr<Context> context;
    // The file image and type the document was opened from; workers open
    // their documents from them.
    const QByteArray bytes;
    const QByteArray magic;
    // Whether the page tree needed repair when the document opened: only
    // then do workers repair theirs (the same bytes give the same tree).
    const bool repair_tree;
    // Set when the document closes: running searches stop at their next page.
    std::atomic<bool> closed{false};

    // Guards everything below.
    std::mutex mutex;
    std::vector<std::unique_ptr<Worker>> workers;
    // Each page's extracted text, packed, while they take at most the text
    // budget (null: not kept).
    std::vector<std::unique_ptr<KeptText>> texts;
    std::size_t text_bytes = 0;
    // Pages whose text extraction ran past the work budget: not read again
    // until the document is opened anew.
    std::vector<char> overdue;
};

} // namespace engine
