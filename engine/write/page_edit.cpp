#include "engine/write/page_edit.h"

#include "engine/write/content_ops.h"
#include "engine/write/content_scan.h"

namespace engine {

namespace {

// Decoded content read for the balance at most. Real pages stay far below
// it; content beyond it (a stream that inflates to gigabytes) is taken as
// unbalanced, which only wraps it in one more q … Q, rather than held whole.
constexpr size_t max_balanced_content_bytes = size_t(64) << 20;

// Appends the decoded bytes of `stream` and a newline to `joined`; false when
// the stream cannot be decoded or `joined` would outgrow
// max_balanced_content_bytes.
bool append_decoded(fz_context *ctx, fz_buffer *joined, pdf_obj *stream)
{
    Owned<fz_stream> reading(ctx);
    bool within = true;
    try {
        guarded(ctx, [&] {
            reading = pdf_open_stream(ctx, stream);
            unsigned char chunk[16 * 1024];
            size_t got = 0;
            while ((got = fz_read(ctx, reading.get(), chunk, sizeof chunk)) > 0) {
                if (fz_buffer_storage(ctx, joined, nullptr) + got >= max_balanced_content_bytes) {
                    within = false;
                    break;
                }
                fz_append_data(ctx, joined, chunk, got);
            }
            fz_append_byte(ctx, joined, '\n');
        });
    } catch (const Error &) {
        return false;
    }
    return within;
}

// The balance of the page's decoded content as it stands now. Content that
// cannot be decoded is taken as unbalanced by one level.
ContentBalance current_balance(fz_context *ctx, pdf_obj *page)
{
    Owned<fz_buffer> joined(ctx);
    guarded(ctx, [&] { joined = fz_new_buffer(ctx, 1024); });
    bool unreadable = false;
    pdf_obj *contents = nullptr;
    int n = 0;
    guarded(ctx, [&] {
        contents = pdf_dict_get(ctx, page, PDF_NAME(Contents));
        n = pdf_is_array(ctx, contents) ? pdf_array_len(ctx, contents) : 1;
    });
    for (int i = 0; i < n; ++i) {
        pdf_obj *stream = nullptr;
        bool is_stream = false;
        guarded(ctx, [&] {
            stream = pdf_is_array(ctx, contents) ? pdf_array_get(ctx, contents, i) : contents;
            is_stream = pdf_is_stream(ctx, stream);
        });
        if (is_stream && !append_decoded(ctx, joined.get(), stream))
            unreadable = true;
    }
    if (unreadable) {
        ContentBalance unknown;
        unknown.clean = false;
        return unknown;
    }
    unsigned char *data = nullptr;
    const size_t length = fz_buffer_storage(ctx, joined.get(), &data);
    return scan_content(QByteArrayView(reinterpret_cast<const char *>(data), qsizetype(length)));
}

} // namespace

PageEdit::PageEdit(const Document::Impl &d, int index) : ctx(d.ctx()), doc(d.require_pdf()), page(ctx)
{
    guarded(ctx, [&] {
        page = pdf_load_page(ctx, doc, index);
        fz_rect mediabox;
        fz_matrix ctm;
        pdf_page_transform(ctx, page.get(), &mediabox, &ctm);
        const fz_rect bounds = fz_bound_page(ctx, &page->super);
        to_pdf = fz_concat(fz_translate(bounds.x0, bounds.y0), fz_invert_matrix(ctm));
    });
}

void PageEdit::append(const QByteArray &operators)
{
    const ContentWrap wrap = wrap_for(current_balance(ctx, page->obj));
    // A new array, so that a contents array shared with other pages is left
    // as it is.
    Owned<pdf_obj> array(ctx);
    guarded(ctx, [&] { array = pdf_new_array(ctx, doc, 4); });
    if (!wrap.before.isEmpty()) {
        const Owned<pdf_obj> before = add_stream(ctx, doc, wrap.before);
        guarded(ctx, [&] { pdf_array_push(ctx, array.get(), before.get()); });
    }
    const Owned<pdf_obj> after = add_stream(ctx, doc, wrap.after + operators);
    guarded(ctx, [&] {
        pdf_obj *old = pdf_dict_get(ctx, page->obj, PDF_NAME(Contents));
        if (pdf_is_array(ctx, old)) {
            const int n = pdf_array_len(ctx, old);
            for (int i = 0; i < n; ++i)
                pdf_array_push(ctx, array.get(), pdf_array_get(ctx, old, i));
        } else if (pdf_is_stream(ctx, old)) {
            pdf_array_push(ctx, array.get(), old);
        }
        pdf_array_push(ctx, array.get(), after.get());
        pdf_dict_put(ctx, page->obj, PDF_NAME(Contents), array.get());
    });
}

QByteArray PageEdit::add_resource(pdf_obj *category, pdf_obj *ref, const char *prefix)
{
    char name[32] = {};
    guarded(ctx, [&] {
        pdf_obj *page_obj = page->obj;
        pdf_obj *resources = pdf_dict_get(ctx, page_obj, PDF_NAME(Resources));
        if (!resources) {
            pdf_obj *inherited = pdf_dict_get_inheritable(ctx, page_obj, PDF_NAME(Resources));
            resources = inherited ? pdf_copy_dict(ctx, pdf_resolve_indirect(ctx, inherited))
                                  : pdf_new_dict(ctx, doc, 2);
            pdf_dict_put_drop(ctx, page_obj, PDF_NAME(Resources), resources);
        }
        pdf_obj *dict = pdf_dict_get(ctx, resources, category);
        if (!pdf_is_dict(ctx, dict))
            dict = pdf_dict_put_dict(ctx, resources, category, 2);
        const int num = pdf_to_num(ctx, ref);
        for (int n = 0;; ++n) {
            if (n == 0)
                fz_snprintf(name, sizeof name, "%s%d", prefix, num);
            else
                fz_snprintf(name, sizeof name, "%s%d_%d", prefix, num, n);
            pdf_obj *existing = pdf_dict_gets(ctx, dict, name);
            if (!existing) {
                pdf_dict_puts(ctx, dict, name, ref);
                return;
            }
            if (pdf_is_indirect(ctx, existing) && pdf_to_num(ctx, existing) == num)
                return;
        }
    });
    return QByteArray(name);
}

} // namespace engine
