// A thread other than the GUI thread working with documents of its own.

#include "engine/mupdf/context.h"

namespace engine {

namespace {

// The context the ThreadScope of this thread holds, null without one. (The
// initial-exec model reads it without __tls_get_addr, which the program
// would otherwise need from the dynamic loader itself.)
thread_local fz_context *scope_ctx __attribute__((tls_model("initial-exec"))) = nullptr;

} // namespace

fz_context *Context::current() const
{
    return scope_ctx ? scope_ctx : ctx;
}

struct ThreadScope::Impl
{
    std::shared_ptr<Context> context = Context::shared();
    ContextLease lease{*context};
};

ThreadScope::ThreadScope() : d(std::make_unique<Impl>())
{
    if (scope_ctx)
        throw Error(QStringLiteral("This thread already works in a context of its own"));
    scope_ctx = d->lease.get();
}

ThreadScope::~ThreadScope()
{
    scope_ctx = nullptr;
}

} // namespace engine
