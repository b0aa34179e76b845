#pragma once

// Engine-internal: the MuPDF side of engine.h. Only engine/*.cpp include this.

#include "engine/engine.h"

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

#include <cstring>
#include <memory>

namespace engine {

// Owner of the process's fz_context. Created on first use; every document and
// page holds a reference, so the context outlives them all.
struct Context
{
    fz_context *ctx = nullptr;
    Context();
    ~Context();
    Context(const Context &) = delete;
    Context &operator=(const Context &) = delete;

    static std::shared_ptr<Context> shared();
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
    // What MuPDF reads the document from; it must outlive `doc`, which the
    // destructor drops first.
    QByteArray bytes;
    fz_document *doc = nullptr;
    quint64 serial = 0;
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

} // namespace engine
