#pragma once

// Engine-internal: the MuPDF side of engine.h. Only engine/*.cpp include this.

#include "engine/engine.h"

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

#include <QRect>

#include <cstring>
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

private:
    std::mutex clones_mutex;
    std::vector<fz_context *> free_clones;
};

// A cloned context held by one thread for the lease's lifetime.
class ContextLease
{
public:
    explicit ContextLease(std::shared_ptr<Context> context)
        : owner(std::move(context)), clone(owner->take_clone())
    {
    }
    ~ContextLease() { owner->give_back(clone); }
    ContextLease(const ContextLease &) = delete;
    ContextLease &operator=(const ContextLease &) = delete;
    fz_context *get() const { return clone; }

private:
    std::shared_ptr<Context> owner;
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

struct Document::Impl
{
    std::shared_ptr<Context> context;
    fz_document *doc = nullptr;
    quint64 serial = 0;
    // The file image the document was opened from, when it was opened from
    // memory; workers open their own documents from it.
    QByteArray bytes;
    ~Impl();
    fz_context *ctx() const { return context->ctx; }
    // The PDF view of the document, or null for other formats.
    pdf_document *pdf() const;
};

struct Page::Impl
{
    std::shared_ptr<Context> context;
    fz_page *page = nullptr;
    ~Impl();
    fz_context *ctx() const { return context->ctx; }
};

class DisplayList;

// `area` (image pixels) of the page image of `list` at `scale`, on up to
// `threads` threads (the calling one included). `cookie` (may be null) is
// handed to MuPDF for every cell.
QImage render_list_area(const DisplayList &list, double scale, const QRect &area, int threads, fz_cookie *cookie);

} // namespace engine
