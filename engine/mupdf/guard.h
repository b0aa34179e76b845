#pragma once

// Engine-internal: the one way into MuPDF. Only engine/**/*.cpp include this.
//
// MuPDF reports errors by longjmp out of fz_try. Every call into it runs
// inside guarded(), which turns a MuPDF error into engine::Error after the
// try has ended; every MuPDF object a function acquires is held by an Owned
// handle declared before the guarded block, which drops it when the function
// leaves, whether it returns or throws:
//
//     Owned<fz_page> page(ctx);
//     guarded(ctx, [&] { page = fz_load_page(ctx, doc, index); });
//     ... page.get() ...
//
// Nothing with a destructor is created inside a guarded block (longjmp would
// skip it), and nothing returns from one.

#include "engine/engine.h"

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

#include <cstring>
#include <utility>

namespace engine {

// Runs `block` (plain C calls only) inside fz_try, and then, outside the try,
// throws Error with MuPDF's message if it failed.
template <typename Block>
void guarded(fz_context *ctx, Block &&block)
{
    char message[256];
    bool failed = false;
    fz_try(ctx) { block(); }
    fz_catch(ctx)
    {
        failed = true;
        std::strncpy(message, fz_caught_message(ctx), sizeof message - 1);
        message[sizeof message - 1] = '\0';
    }
    if (failed)
        throw Error(QString::fromUtf8(message));
}

// How each kind of MuPDF object is dropped. Memory from fz_malloc is held as
// Owned<unsigned char> or Owned<pdf_obj *>.
inline void drop(fz_context *ctx, fz_document *object) { fz_drop_document(ctx, object); }
inline void drop(fz_context *ctx, fz_page *object) { fz_drop_page(ctx, object); }
inline void drop(fz_context *ctx, pdf_page *object) { fz_drop_page(ctx, object ? &object->super : nullptr); }
inline void drop(fz_context *ctx, fz_pixmap *object) { fz_drop_pixmap(ctx, object); }
inline void drop(fz_context *ctx, fz_device *object) { fz_drop_device(ctx, object); }
inline void drop(fz_context *ctx, fz_display_list *object) { fz_drop_display_list(ctx, object); }
inline void drop(fz_context *ctx, fz_stext_page *object) { fz_drop_stext_page(ctx, object); }
inline void drop(fz_context *ctx, fz_buffer *object) { fz_drop_buffer(ctx, object); }
inline void drop(fz_context *ctx, fz_stream *object) { fz_drop_stream(ctx, object); }
inline void drop(fz_context *ctx, fz_output *object) { fz_drop_output(ctx, object); }
inline void drop(fz_context *ctx, fz_font *object) { fz_drop_font(ctx, object); }
inline void drop(fz_context *ctx, fz_image *object) { fz_drop_image(ctx, object); }
inline void drop(fz_context *ctx, pdf_obj *object) { pdf_drop_obj(ctx, object); }
inline void drop(fz_context *ctx, pdf_processor *object) { pdf_drop_processor(ctx, object); }
inline void drop(fz_context *ctx, unsigned char *memory) { fz_free(ctx, memory); }
inline void drop(fz_context *ctx, pdf_obj **memory) { fz_free(ctx, memory); }

// One reference to a MuPDF object, with the context it was made in; dropped
// through that context when the handle goes. Null until it is given one.
// Assigning a pointer (also inside a guarded block: it creates nothing)
// drops what the handle held before.
template <typename T>
class Owned
{
public:
    explicit Owned(fz_context *ctx, T *object = nullptr) : ctx(ctx), object(object) {}
    ~Owned() { drop(ctx, object); }
    Owned(Owned &&other) noexcept : ctx(other.ctx), object(std::exchange(other.object, nullptr)) {}
    Owned(const Owned &) = delete;
    Owned &operator=(const Owned &) = delete;
    Owned &operator=(Owned &&) = delete;

    Owned &operator=(T *replacement)
    {
        drop(ctx, object);
        object = replacement;
        return *this;
    }

    T *get() const { return object; }
    T *operator->() const { return object; }
    explicit operator bool() const { return object != nullptr; }
    fz_context *context() const { return ctx; }

    // Gives the reference up to the caller, who drops it.
    T *release() { return std::exchange(object, nullptr); }

private:
    fz_context *ctx;
    T *object;
};

} // namespace engine
