#pragma once

// Engine-internal: the process's MuPDF context and the contexts other threads
// work in. Who may use which context from which thread: engine/mupdf/workers.h.

#include "engine/mupdf/guard.h"

#include <memory>
#include <mutex>
#include <vector>

namespace engine {

// Owner of the process's fz_context. Created on first use; every document and
// page holds a reference, so the context outlives them all. The context is
// made with MuPDF's locks, so that contexts cloned from it may work on other
// threads at the same time: `ctx` itself belongs to the thread that opens
// documents (the GUI thread), and any other thread works through a
// ContextLease, of a clone or of a solo context.
struct Context
{
    fz_context *ctx = nullptr;
    Context();
    ~Context();
    Context(const Context &) = delete;
    Context &operator=(const Context &) = delete;

    static std::shared_ptr<Context> shared();

    // The context the calling thread works in with documents and pages: the
    // one a ThreadScope on this thread holds, or else `ctx` (the GUI
    // thread's).
    fz_context *current() const;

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

// The two kinds of context a thread other than the GUI thread works in.
enum class ContextKind { clone, solo };

// A context of `kind` held by one thread for the lease's lifetime: a clone,
// or a solo context. The context it comes from must outlive the lease.
class ContextLease
{
public:
    explicit ContextLease(Context &context, ContextKind kind = ContextKind::clone)
        : owner(context), solo(kind == ContextKind::solo ? context.take_solo() : nullptr),
          clone(solo ? nullptr : context.take_clone())
    {
    }
    ~ContextLease()
    {
        if (solo)
            owner.give_back_solo(solo);
        else
            owner.give_back(clone);
    }
    ContextLease(const ContextLease &) = delete;
    ContextLease &operator=(const ContextLease &) = delete;
    fz_context *get() const { return solo ? solo->ctx : clone; }

private:
    Context &owner;
    Context::Solo *solo;
    fz_context *clone;
};

// A context of the caller's own, made as a solo context is (sharing nothing
// with `Context::ctx`, for one thread at a time), dropped by the caller with
// fz_drop_context. For workers that keep a document open between pieces of
// work (Find's, engine/read/search_cache.h).
fz_context *new_private_context();

// engine/mupdf/allocator.cpp: counts MuPDF's bytes and refuses them past the cap.
fz_alloc_context *bounded_allocator();

} // namespace engine
