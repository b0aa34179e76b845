#include "engine/write/page_edit.h"

#include "engine/write/content_ops.h"
#include "engine/write/content_scan.h"

#include <cstring>

namespace engine {

namespace {

// Decoded content read for the balance at most. Real pages stay far below
// it; content beyond it (a stream that inflates to gigabytes) is taken as
// unbalanced, which only wraps it in one more q … Q, rather than held whole,
// and is not read again to learn whether MuPDF reads it to its end.
constexpr size_t max_balanced_content_bytes = size_t(64) << 20;

// The page's content as MuPDF reads it: its streams decoded and joined as
// MuPDF joins them. `whole` is false when reading it failed or it grew past
// max_balanced_content_bytes (then `bytes` holds what was read).
struct PageContent
{
    explicit PageContent(fz_context *ctx) : bytes(ctx) {}
    Owned<fz_buffer> bytes;
    bool whole = false;
};

PageContent read_content(fz_context *ctx, pdf_document *doc, pdf_obj *page)
{
    PageContent content(ctx);
    Owned<fz_stream> reading(ctx);
    try {
        guarded(ctx, [&] {
            content.bytes = fz_new_buffer(ctx, 1024);
            reading = pdf_open_contents_stream(ctx, doc, pdf_dict_get(ctx, page, PDF_NAME(Contents)));
            unsigned char chunk[16 * 1024];
            size_t got = 0;
            while ((got = fz_read(ctx, reading.get(), chunk, sizeof chunk)) > 0) {
                if (fz_buffer_storage(ctx, content.bytes.get(), nullptr) + got >= max_balanced_content_bytes)
                    return;
                fz_append_data(ctx, content.bytes.get(), chunk, got);
            }
            content.whole = true;
        });
    } catch (const Error &) {
        content.whole = false;
    }
    return content;
}

// The balance of the content. Content not read whole is taken as unbalanced
// by one level.
ContentBalance balance_of(fz_context *ctx, const PageContent &content)
{
    if (!content.whole) {
        ContentBalance unknown;
        unknown.clean = false;
        return unknown;
    }
    unsigned char *data = nullptr;
    const size_t length = fz_buffer_storage(ctx, content.bytes.get(), &data);
    return scan_content(QByteArrayView(reinterpret_cast<const char *>(data), qsizetype(length)));
}

// Whether MuPDF's interpreter, reading the page's content streams, goes on
// to a stream added after them. It does not when the content ends its
// reading early: an `endstream` among the operators, inline image data
// without its end, a stream that fails to decode, too many syntax errors.
// The probe is a content processor that notes only a marked point of its
// own, in a stream put after the page's as the added stream is (after
// `lead`, what closes the content); every other operator is read and
// dropped, after what MuPDF's interpreter does for any processor (an inline
// image is parsed whole).
constexpr char end_marker[] = "PdfstampContentEnd";

struct EndProbe
{
    pdf_processor super;
    bool reached;
};

void probe_marked_point(fz_context *, pdf_processor *proc, const char *tag)
{
    if (std::strcmp(tag, end_marker) == 0)
        reinterpret_cast<EndProbe *>(proc)->reached = true;
}

void probe_inline_image(fz_context *, pdf_processor *, fz_image *, const char *) {}

bool reaches_added_stream(fz_context *ctx, pdf_document *doc, pdf_obj *page, const QByteArray &lead)
{
    Owned<pdf_processor> probe(ctx);
    Owned<pdf_obj> marker(ctx);
    Owned<pdf_obj> contents(ctx);
    bool reached = false;
    // Left unreferenced afterwards: a collected save drops it, an incremental
    // one keeps these few bytes as an object that nothing uses.
    marker = add_stream(ctx, doc, '\n' + lead + '/' + end_marker + " MP\n").release();
    guarded(ctx, [&] {
        auto *p = static_cast<EndProbe *>(pdf_new_processor(ctx, sizeof(EndProbe)));
        probe = &p->super;
        p->reached = false;
        p->super.op_MP = probe_marked_point;
        p->super.op_BI = probe_inline_image;
        pdf_obj *old = pdf_dict_get(ctx, page, PDF_NAME(Contents));
        contents = pdf_new_array(ctx, doc, 4);
        if (pdf_is_array(ctx, old)) {
            for (int i = 0, n = pdf_array_len(ctx, old); i < n; ++i)
                pdf_array_push(ctx, contents.get(), pdf_array_get(ctx, old, i));
        } else if (old) {
            pdf_array_push(ctx, contents.get(), old);
        }
        pdf_array_push(ctx, contents.get(), marker.get());
        fz_cookie cookie = {};
        pdf_process_contents(ctx, probe.get(), doc, pdf_dict_get_inheritable(ctx, page, PDF_NAME(Resources)),
                             contents.get(), &cookie);
        pdf_close_processor(ctx, probe.get());
        reached = p->reached;
    });
    return reached;
}

} // namespace

PageEdit::PageEdit(const Document::Impl &d, int index) : index(index), ctx(d.ctx()), doc(d.require_pdf()), page(ctx)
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
    const PageContent content = read_content(ctx, doc, page->obj);
    const ContentWrap wrap = wrap_for(balance_of(ctx, content));
    // Content that MuPDF stops reading before its end would swallow what is
    // added after it, and the saved page would not show it.
    if (content.whole && !reaches_added_stream(ctx, doc, page->obj, wrap.after))
        throw Error(QStringLiteral("The content of page %1 cannot be read to its end: a stamp added to it "
                                   "would not show.")
                        .arg(index + 1));
    // A new array, so that a contents array shared with other pages is left
    // as it is.
    Owned<pdf_obj> array(ctx);
    guarded(ctx, [&] { array = pdf_new_array(ctx, doc, 4); });
    if (!wrap.before.isEmpty()) {
        const Owned<pdf_obj> before = add_stream(ctx, doc, wrap.before);
        guarded(ctx, [&] { pdf_array_push(ctx, array.get(), before.get()); });
    }
    // On a line of its own, should the content end in a comment.
    const Owned<pdf_obj> after = add_stream(ctx, doc, '\n' + wrap.after + operators);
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
