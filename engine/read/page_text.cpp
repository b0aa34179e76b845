// A page's text as MuPDF extracts it.

#include "engine/mupdf/budget.h"
#include "engine/read/document.h"

namespace engine {

// Runs the page's contents through a text device, then prints the structured text as UTF-8; only
// the first step is under the time budget.
QString Page::text(bool *complete) const
{
    fz_context *ctx = d->ctx();
    Owned<fz_stext_page> text(ctx);
    Owned<fz_buffer> utf8(ctx);
    within_budget(QStringLiteral("This page took too long to read."), [&](fz_cookie *cookie) {
        Owned<fz_device> device(ctx);
        guarded(ctx, [&] {
            fz_stext_options options{};
            text = fz_new_stext_page(ctx, fz_bound_page(ctx, d->page));
            device = fz_new_stext_device(ctx, text.get(), &options);
            fz_run_page_contents(ctx, d->page, device.get(), fz_identity, cookie);
            fz_close_device(ctx, device.get());
        });
        // Errors inside the content are counted in the cookie, so text cut short is still returned
        // and only this flag tells.
        if (complete)
            *complete = cookie->errors == 0;
    });
    unsigned char *data = nullptr;
    size_t length = 0;
    guarded(ctx, [&] {
        utf8 = fz_new_buffer_from_stext_page(ctx, text.get());
        length = fz_buffer_storage(ctx, utf8.get(), &data);
    });
    // `data` points into the storage of `utf8`, so the string is made before that buffer goes.
    return QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(length));
}

} // namespace engine
