#pragma once

// Engine-internal: the MuPDF side of engine.h. Only engine/*.cpp include this.

#include "engine/engine.h"

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

#include <QRect>

#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace engine {

// Owner of the process's fz_context. Created on first use; every document and
// page holds a reference, so the context outlives them all. The context is
// made with MuPDF's locks, so that contexts cloned from it may work on other
// threads at the same time: `ctx` itself belongs to the thread that opens
// documents (the GUI thread), and any other thread works through a
// ContextLease.
struct Context
{
    fz_context *ctx = nullptr;
    Context();
    ~Context();
    Context(const Context &) = delete;
    Context &operator=(const Context &) = delete;

    static std::shared_ptr<Context> shared();

    // A context cloned from `ctx` that no other thread is using, made when
    // none is free; give it back with give_back. Clones are kept until the
    // context goes.
    fz_context *take_clone();
    void give_back(fz_context *clone);

    // A context of its own, not a clone: it shares nothing with `ctx`, not
    // its fonts, not its store, not its locks. MuPDF's text extraction takes
    // a reference to the character's font, under the allocation lock, for
    // every character; on clones every thread meets there, so threads that
    // extract text work in solo contexts. A solo context is used by one
    // thread at a time: `busy` is locked while it is taken, and what it
    // made (and still references its fonts) is dropped through it, under
    // `busy` again.
    struct Solo
    {
        fz_context *ctx = nullptr;
        std::mutex busy;
    };
    // A solo context no thread is using, made when none is free; give it back
    // with give_back_solo. Kept until the context goes.
    Solo *take_solo();
    void give_back_solo(Solo *solo);
    // The solo context whose fz_context is `ctx`, or null.
    Solo *solo_of(fz_context *ctx);

private:
    std::mutex clones_mutex;
    std::vector<fz_context *> free_clones;
    std::vector<std::unique_ptr<Solo>> solos;
};

// A cloned context held by one thread for the lease's lifetime. The context
// it is cloned from must outlive the lease.
class ContextLease
{
public:
    explicit ContextLease(Context &context) : owner(context), clone(context.take_clone()) {}
    ~ContextLease() { owner.give_back(clone); }
    ContextLease(const ContextLease &) = delete;
    ContextLease &operator=(const ContextLease &) = delete;
    fz_context *get() const { return clone; }

private:
    Context &owner;
    fz_context *clone;
};

// Runs `block` (plain C calls only: nothing with a destructor may be created in
// it, since MuPDF unwinds with longjmp) inside fz_try, and then, outside the
// try, throws Error with MuPDF's message if it failed. Resources the block
// acquires must be held in variables declared before the call, so that
// `cleanup` (run in fz_always) can drop them.
template <typename Block, typename Cleanup>
void guarded(fz_context *ctx, Block &&block, Cleanup &&cleanup)
{
    char message[256];
    bool failed = false;
    fz_try(ctx) { block(); }
    fz_always(ctx) { cleanup(); }
    fz_catch(ctx)
    {
        failed = true;
        std::strncpy(message, fz_caught_message(ctx), sizeof message - 1);
        message[sizeof message - 1] = '\0';
    }
    if (failed)
        throw Error(QString::fromUtf8(message));
}

template <typename Block>
void guarded(fz_context *ctx, Block &&block)
{
    guarded(ctx, std::forward<Block>(block), [] {});
}

// Runs `work` on the calling thread (with `caller_ctx`) and at the same time
// on up to `threads` - 1 of the engine's worker threads, each with a context
// leased from `context`; returns when every run has returned. `work` must not
// throw, and must share out what it does (the calling thread's run alone
// must be able to finish it: a worker thread that is busy or cannot get a
// context does not run).
// With `solo`, the worker threads work in solo contexts instead of clones.
void run_in_parallel(const std::shared_ptr<Context> &context, fz_context *caller_ctx, int threads,
                     const std::function<void(fz_context *ctx, bool calling_thread)> &work, bool solo = false);

// Threads the engine's parallel work uses at most: the machine's cores.
int core_count();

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

    // Each page's extracted text, kept from one search to the next while
    // their pools take at most text_budget bytes (null: not kept). Guarded
    // by text_mutex, as workers fill it.
    std::mutex text_mutex;
    std::vector<fz_stext_page *> texts;
    // The solo context each kept text was made in (null: `ctx`).
    std::vector<Context::Solo *> text_makers;
    std::size_t text_bytes = 0;
    ~Impl();
    fz_context *ctx() const { return context->ctx; }
    // The PDF view of the document, or null for other formats.
    pdf_document *pdf() const;
};

// Opens the document MuPDF reads from `bytes` (which must outlive it) as type
// `magic`. A PDF's page tree /Count entries are brought in line with the pages
// the tree holds, as a page lookup walks it, so that every page that exists
// is found and no page that does not.
fz_document *open_document_from_bytes(fz_context *ctx, const QByteArray &bytes, const char *magic);

struct Page::Impl
{
    std::shared_ptr<Context> context;
    fz_page *page = nullptr;
    ~Impl();
    fz_context *ctx() const { return context->ctx; }
};

class DisplayList;

// `area` (image pixels) of the page image of `list` at `scale`, on up to
// `threads` threads (the calling one included), each thread under the work
// budget: past it, Timeout.
QImage render_list_area(const DisplayList &list, double scale, const QRect &area, int threads);

} // namespace engine
