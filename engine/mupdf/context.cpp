#include "engine/mupdf/context.h"

#include <pthread.h>

namespace engine {

Error::Error(const QString &message) : std::runtime_error(message.toStdString()) {}

QString Error::message() const
{
    return QString::fromStdString(what());
}

namespace {

// MuPDF's locks, one mutex per lock it names, shared by every context and
// clone of the process. Never destroyed: a clone may be dropped on a thread
// that outlives everything else. MuPDF takes its allocation lock around every
// allocation and every reference count change, each held for a moment: the
// mutexes spin a little before they sleep, so threads that meet there do not
// pay a trip through the kernel each time.
pthread_mutex_t *mupdf_mutexes()
{
    static pthread_mutex_t *mutexes = [] {
        auto *made = new pthread_mutex_t[FZ_LOCK_MAX];
        pthread_mutexattr_t attributes;
        pthread_mutexattr_init(&attributes);
        pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_ADAPTIVE_NP);
        for (int i = 0; i < FZ_LOCK_MAX; ++i)
            pthread_mutex_init(&made[i], &attributes);
        pthread_mutexattr_destroy(&attributes);
        return made;
    }();
    return mutexes;
}

fz_locks_context *mupdf_locks()
{
    static fz_locks_context locks{
        mupdf_mutexes(),
        [](void *user, int lock) { pthread_mutex_lock(&static_cast<pthread_mutex_t *>(user)[lock]); },
        [](void *user, int lock) { pthread_mutex_unlock(&static_cast<pthread_mutex_t *>(user)[lock]); },
    };
    return &locks;
}

void silence(fz_context *ctx)
{
    // MuPDF prints warnings and errors on stderr by default; the program
    // reports what matters through its own dialogs.
    fz_set_warning_callback(ctx, nullptr, nullptr);
    fz_set_error_callback(ctx, nullptr, nullptr);
}

// A new context over the engine's allocator that opens every document type
// MuPDF knows, silent. `locks` null: for one thread at a time.
fz_context *new_context(fz_locks_context *locks, size_t store)
{
    fz_context *made = fz_new_context(bounded_allocator(), locks, store);
    if (!made)
        throw Error(QStringLiteral("Cannot create the MuPDF context"));
    try {
        guarded(made, [&] { fz_register_document_handlers(made); });
    } catch (...) {
        fz_drop_context(made);
        throw;
    }
    silence(made);
    return made;
}

// Solo contexts keep a store of their own; a small one, as a worker keeps
// little between pages.
constexpr size_t solo_store = size_t(32) << 20;

} // namespace

fz_context *new_private_context()
{
    return new_context(nullptr, solo_store);
}

Context::Context() : ctx(new_context(mupdf_locks(), FZ_STORE_DEFAULT)) {}

Context::~Context()
{
    for (fz_context *clone : free_clones)
        fz_drop_context(clone);
    for (const std::unique_ptr<Solo> &solo : solos)
        fz_drop_context(solo->ctx);
    fz_drop_context(ctx);
}

fz_context *Context::take_clone()
{
    {
        const std::lock_guard<std::mutex> lock(clones_mutex);
        if (!free_clones.empty()) {
            fz_context *clone = free_clones.back();
            free_clones.pop_back();
            return clone;
        }
    }
    fz_context *clone = fz_clone_context(ctx);
    if (!clone)
        throw Error(QStringLiteral("Cannot create the MuPDF context"));
    silence(clone);
    return clone;
}

void Context::give_back(fz_context *clone)
{
    const std::lock_guard<std::mutex> lock(clones_mutex);
    free_clones.push_back(clone);
}

Context::Solo *Context::take_solo()
{
    {
        const std::lock_guard<std::mutex> lock(clones_mutex);
        for (const std::unique_ptr<Solo> &solo : solos)
            if (solo->busy.try_lock())
                return solo.get();
    }
    auto solo = std::make_unique<Solo>();
    solo->ctx = new_context(nullptr, solo_store);
    solo->busy.lock();
    const std::lock_guard<std::mutex> lock(clones_mutex);
    solos.push_back(std::move(solo));
    return solos.back().get();
}

void Context::give_back_solo(Solo *solo)
{
    solo->busy.unlock();
}

Context::Solo *Context::solo_of(fz_context *ctx)
{
    const std::lock_guard<std::mutex> lock(clones_mutex);
    for (const std::unique_ptr<Solo> &solo : solos)
        if (solo->ctx == ctx)
            return solo.get();
    return nullptr;
}

std::shared_ptr<Context> Context::shared()
{
    static std::weak_ptr<Context> current;
    std::shared_ptr<Context> context = current.lock();
    if (!context) {
        context = std::make_shared<Context>();
        current = context;
    }
    return context;
}

} // namespace engine
