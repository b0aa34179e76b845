#include "engine/write/page_edit.h"

#include "engine/write/content_ops.h"
#include "engine/write/content_scan.h"

#include <cmath>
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
// to a stream added after them, and the state the content leaves at its
// outermost level there. It does not go on when the content ends its
// reading early: an `endstream` among the operators, inline image data
// without its end, a stream that fails to decode, too many syntax errors.
// The probe is a content processor that notes a marked point of its own, in
// a stream put after the page's as the added stream is (after `lead`, what
// closes the content), and what changes the graphics state outside every
// `q` … `Q`; every other operator is read and dropped, after what MuPDF's
// interpreter does for any processor (an inline image is parsed whole).
constexpr char end_marker[] = "PdfstampContentEnd";

struct ContentEnd
{
    bool reached = false;
    // At the marked point: `q` still open, and the state outside them.
    int depth = 0;
    fz_matrix ctm = fz_identity;
    bool clipped = false;
    bool extgstate = false;
};

struct EndProbe
{
    pdf_processor super;
    int depth;
    ContentEnd now;
    ContentEnd at_end;
};

EndProbe *probe_of(pdf_processor *proc)
{
    return reinterpret_cast<EndProbe *>(proc);
}

void probe_marked_point(fz_context *, pdf_processor *proc, const char *tag)
{
    EndProbe *p = probe_of(proc);
    if (std::strcmp(tag, end_marker) == 0 && !p->at_end.reached) {
        p->at_end = p->now;
        p->at_end.reached = true;
        p->at_end.depth = p->depth;
    }
}

void probe_save(fz_context *, pdf_processor *proc)
{
    ++probe_of(proc)->depth;
}

void probe_restore(fz_context *, pdf_processor *proc)
{
    EndProbe *p = probe_of(proc);
    if (p->depth > 0)
        --p->depth;
}

void probe_transform(fz_context *, pdf_processor *proc, float a, float b, float c, float d, float e, float f)
{
    EndProbe *p = probe_of(proc);
    if (p->depth == 0)
        p->now.ctm = fz_concat(fz_make_matrix(a, b, c, d, e, f), p->now.ctm);
}

void probe_clip(fz_context *, pdf_processor *proc)
{
    EndProbe *p = probe_of(proc);
    if (p->depth == 0)
        p->now.clipped = true;
}

void probe_extgstate(fz_context *, pdf_processor *proc, const char *, pdf_obj *)
{
    EndProbe *p = probe_of(proc);
    if (p->depth == 0)
        p->now.extgstate = true;
}

void probe_inline_image(fz_context *, pdf_processor *, fz_image *, const char *) {}

ContentEnd probe_content_end(fz_context *ctx, pdf_document *doc, pdf_obj *page, const QByteArray &lead)
{
    Owned<pdf_processor> probe(ctx);
    Owned<pdf_obj> marker(ctx);
    Owned<pdf_obj> contents(ctx);
    ContentEnd end;
    // Left unreferenced afterwards: a collected save drops it, an incremental
    // one keeps these few bytes as an object that nothing uses.
    marker = add_stream(ctx, doc, '\n' + lead + '/' + end_marker + " MP\n").release();
    guarded(ctx, [&] {
        auto *p = static_cast<EndProbe *>(pdf_new_processor(ctx, sizeof(EndProbe)));
        probe = &p->super;
        p->depth = 0;
        p->now = ContentEnd();
        p->at_end = ContentEnd();
        p->super.op_MP = probe_marked_point;
        p->super.op_BI = probe_inline_image;
        p->super.op_q = probe_save;
        p->super.op_Q = probe_restore;
        p->super.op_cm = probe_transform;
        p->super.op_W = probe_clip;
        p->super.op_Wstar = probe_clip;
        p->super.op_gs_begin = probe_extgstate;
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
        end = p->at_end;
    });
    return end;
}

// The characters MuPDF reads from the page's content with `before` put ahead
// of it, each with where it stands: what tells whether a save put before
// content with stray restores changes what the page shows of its text.
QByteArray placed_characters(fz_context *ctx, pdf_document *doc, pdf_obj *page, const QByteArray &before)
{
    Owned<pdf_obj> lead(ctx);
    Owned<pdf_obj> contents(ctx);
    Owned<fz_stext_page> text(ctx);
    Owned<fz_device> device(ctx);
    Owned<pdf_processor> run(ctx);
    Owned<fz_buffer> out(ctx);
    if (!before.isEmpty())
        lead = add_stream(ctx, doc, before).release();
    guarded(ctx, [&] {
        out = fz_new_buffer(ctx, 1024);
        pdf_obj *old = pdf_dict_get(ctx, page, PDF_NAME(Contents));
        contents = pdf_new_array(ctx, doc, 4);
        if (lead)
            pdf_array_push(ctx, contents.get(), lead.get());
        if (pdf_is_array(ctx, old)) {
            for (int i = 0, n = pdf_array_len(ctx, old); i < n; ++i)
                pdf_array_push(ctx, contents.get(), pdf_array_get(ctx, old, i));
        } else if (old) {
            pdf_array_push(ctx, contents.get(), old);
        }
        text = fz_new_stext_page(ctx, fz_infinite_rect);
        fz_stext_options options = {};
        device = fz_new_stext_device(ctx, text.get(), &options);
        fz_cookie cookie = {};
        run = pdf_new_run_processor(ctx, device.get(), fz_identity, "View", nullptr, nullptr, &cookie);
        pdf_process_contents(ctx, run.get(), doc, pdf_dict_get_inheritable(ctx, page, PDF_NAME(Resources)),
                             contents.get(), &cookie);
        pdf_close_processor(ctx, run.get());
        fz_close_device(ctx, device.get());
        for (fz_stext_block *block = text->first_block; block; block = block->next) {
            if (block->type != FZ_STEXT_BLOCK_TEXT)
                continue;
            for (fz_stext_line *line = block->u.t.first_line; line; line = line->next)
                for (fz_stext_char *c = line->first_char; c; c = c->next)
                    fz_append_printf(ctx, out.get(), "%d %.1f %.1f %.1f\n", c->c, c->origin.x, c->origin.y, c->size);
        }
    });
    unsigned char *data = nullptr;
    const size_t length = fz_buffer_storage(ctx, out.get(), &data);
    return QByteArray(reinterpret_cast<const char *>(data), qsizetype(length));
}

// A number written with the digits a matrix that undoes another needs: a
// transformation that shrinks the page a thousand times is undone by one
// that grows it as much, and the other way round.
QByteArray precise_number(float value)
{
    QByteArray text = QByteArray::number(double(value), 'f', 9);
    if (text.contains('.')) {
        while (text.endsWith('0'))
            text.chop(1);
        if (text.endsWith('.'))
            text.chop(1);
    }
    return text == "-0" ? QByteArray("0") : text;
}

// What undoes, after content that restores more often than it saves, the
// state it leaves outside every `q` … `Q`: no save can be put before such
// content (its stray `Q` would take it, where a reader ignores that `Q`, and
// state the content relies on after it would be gone), so the state is put
// back by operators instead: the is undone by its inverse, the line, colour and text state
// are set to their initial values. A clip, or a graphics state from
// the resources (alpha, blend, soft mask), cannot be undone: empty then.
QByteArray undoing(const ContentEnd &end)
{
    if (end.depth != 0 || end.clipped || end.extgstate)
        return {};
    const fz_matrix m = end.ctm;
    const float det = m.a * m.d - m.b * m.c;
    if (!std::isfinite(det) || std::abs(det) < 1e-9f)
        return {};
    const fz_matrix inverse = fz_invert_matrix(m);
    QByteArray out;
    for (float v : {inverse.a, inverse.b, inverse.c, inverse.d, inverse.e, inverse.f})
        out += precise_number(v) + ' ';
    // The inverse as written must bring the content's matrix back to the
    // identity, to well within a hundredth of a point over a page.
    const QList<QByteArray> parts = out.trimmed().split(' ');
    const fz_matrix written = fz_make_matrix(parts[0].toFloat(), parts[1].toFloat(), parts[2].toFloat(),
                                             parts[3].toFloat(), parts[4].toFloat(), parts[5].toFloat());
    const fz_matrix back = fz_concat(written, m);
    const float error = std::abs(back.a - 1) + std::abs(back.b) + std::abs(back.c) + std::abs(back.d - 1)
                        + (std::abs(back.e) + std::abs(back.f)) / 1000;
    if (!(error < 1e-5f))
        return {};
    return out + "cm\n1 w 0 J 0 j 10 M [] 0 d 0 g 0 G /RelativeColorimetric ri\n0 Tc 0 Tw 100 Tz 0 TL 0 Tr 0 Ts\n";
}

} // namespace

PageEdit::PageEdit(Document::Impl &d, int index)
    : index(index), ctx(d.ctx()), doc(d.require_pdf()), page(ctx), added(d.added_content),
      objects_before_edits(d.objects_before_edits)
{
    guarded(ctx, [&] {
        if (d.objects_before_edits == 0)
            d.objects_before_edits = pdf_xref_len(ctx, doc);
        page = pdf_load_page(ctx, doc, index);
        fz_rect mediabox;
        fz_matrix ctm;
        pdf_page_transform(ctx, page.get(), &mediabox, &ctm);
        const fz_rect bounds = fz_bound_page(ctx, &page->super);
        to_pdf = fz_concat(fz_translate(bounds.x0, bounds.y0), fz_invert_matrix(ctm));
    });
}

void PageEdit::drop_missing_contents()
{
    Owned<pdf_obj> kept(ctx);
    guarded(ctx, [&] {
        pdf_obj *contents = pdf_dict_get(ctx, page->obj, PDF_NAME(Contents));
        if (!pdf_is_array(ctx, contents))
            return;
        const int n = pdf_array_len(ctx, contents);
        auto missing = [&](pdf_obj *entry) {
            return !pdf_is_stream(ctx, entry) || pdf_to_num(ctx, entry) >= objects_before_edits;
        };
        bool any = false;
        for (int i = 0; i < n && !any; ++i)
            any = missing(pdf_array_get(ctx, contents, i));
        if (!any)
            return;
        // A new array: one shared with other pages stays as it is.
        kept = pdf_new_array(ctx, doc, n);
        for (int i = 0; i < n; ++i)
            if (!missing(pdf_array_get(ctx, contents, i)))
                pdf_array_push(ctx, kept.get(), pdf_array_get(ctx, contents, i));
        pdf_dict_put(ctx, page->obj, PDF_NAME(Contents), kept.get());
    });
}

bool PageEdit::add_to_earlier(const QByteArray &operators)
{
    const int num = pdf_to_num(ctx, page->obj);
    const auto found = added.find(num);
    if (num <= 0 || found == added.end())
        return false;
    Document::Impl::AddedContent &earlier = found->second;
    if (!earlier.refusal.isEmpty())
        throw Error(earlier.refusal);
    // The stream added last must still end the page's contents.
    pdf_obj *last = nullptr;
    guarded(ctx, [&] {
        pdf_obj *contents = pdf_dict_get(ctx, page->obj, PDF_NAME(Contents));
        if (pdf_is_array(ctx, contents) && pdf_array_len(ctx, contents) > 0)
            last = pdf_array_get(ctx, contents, pdf_array_len(ctx, contents) - 1);
    });
    if (!last || pdf_to_num(ctx, last) != earlier.stream) {
        added.erase(found);
        return false;
    }
    const QByteArray joined = earlier.operators + operators;
    Owned<fz_buffer> buffer(ctx);
    guarded(ctx, [&] {
        buffer = fz_new_buffer_from_copied_data(ctx, reinterpret_cast<const unsigned char *>(joined.constData()),
                                                size_t(joined.size()));
        pdf_update_stream(ctx, doc, last, buffer.get(), 0);
    });
    earlier.operators = joined;
    return true;
}

void PageEdit::append(const QByteArray &operators)
{
    if (add_to_earlier(operators))
        return;
    const int num = pdf_to_num(ctx, page->obj);
    auto refuse = [&](const QString &refusal) {
        if (num > 0)
            added[num].refusal = refusal;
        throw Error(refusal);
    };
    drop_missing_contents();
    const PageContent content = read_content(ctx, doc, page->obj);
    const ContentBalance balance = balance_of(ctx, content);
    // Content whose stray Q keeps state set before it, state its text then
    // relies on, gets no save put before it: it is closed as it stands, and
    // the state it leaves is undone by operators. Otherwise the stray Q takes
    // a save put before the content, which readers that stop drawing at a
    // stray Q need to reach the stamp.
    ContentWrap wrap = wrap_for(balance);
    bool stray = false;
    if (content.whole && balance.stray_restore_keeps_state) {
        try {
            stray = placed_characters(ctx, doc, page->obj, wrap.before) != placed_characters(ctx, doc, page->obj, {});
        } catch (const Error &) {
            stray = true;
        }
    }
    if (stray)
        wrap = {QByteArray(), closing_without_save(balance)};
    // Content that MuPDF stops reading before its end would swallow what is
    // added after it, and the saved page would not show it.
    if (content.whole) {
        const ContentEnd end = probe_content_end(ctx, doc, page->obj, wrap.after);
        if (!end.reached)
            refuse(QStringLiteral("The content of page %1 cannot be read to its end: a stamp added to it would not "
                                  "show.")
                       .arg(index + 1));
        if (stray) {
            const QByteArray undo = undoing(end);
            if (undo.isEmpty())
                refuse(QStringLiteral("The content of page %1 leaves its drawing state changed in a way that cannot "
                                      "be undone: a stamp added to it would not show as placed.")
                           .arg(index + 1));
            wrap.after += undo;
        }
    }
    // A new array, so that a contents array shared with other pages is left
    // as it is.
    Owned<pdf_obj> array(ctx);
    guarded(ctx, [&] { array = pdf_new_array(ctx, doc, 4); });
    if (!wrap.before.isEmpty()) {
        const Owned<pdf_obj> before = add_stream(ctx, doc, wrap.before);
        guarded(ctx, [&] { pdf_array_push(ctx, array.get(), before.get()); });
    }
    // On a line of its own, should the content end in a comment.
    const QByteArray closing = '\n' + wrap.after;
    const Owned<pdf_obj> after = add_stream(ctx, doc, closing + operators);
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
    if (num > 0)
        added[num] = {pdf_to_num(ctx, after.get()), closing + operators, QString()};
}

QByteArray PageEdit::add_resource(pdf_obj *category, pdf_obj *ref, const char *prefix)
{
    char name[32] = {};
    guarded(ctx, [&] {
        // Resources that other pages may share (inherited, or an object of
        // their own) are copied into the page, and so is the category's
        // dictionary within them, which the copy shares with the original.
        pdf_obj *page_obj = page->obj;
        pdf_obj *resources = pdf_dict_get(ctx, page_obj, PDF_NAME(Resources));
        bool copied = false;
        if (!pdf_is_dict(ctx, resources) || pdf_is_indirect(ctx, resources)) {
            pdf_obj *shared = pdf_is_dict(ctx, resources)
                                  ? resources
                                  : pdf_dict_get_inheritable(ctx, page_obj, PDF_NAME(Resources));
            resources = pdf_is_dict(ctx, shared) ? pdf_copy_dict(ctx, pdf_resolve_indirect(ctx, shared))
                                                 : pdf_new_dict(ctx, doc, 2);
            pdf_dict_put_drop(ctx, page_obj, PDF_NAME(Resources), resources);
            copied = true;
        }
        pdf_obj *dict = pdf_dict_get(ctx, resources, category);
        if (!pdf_is_dict(ctx, dict))
            dict = pdf_dict_put_dict(ctx, resources, category, 2);
        else if (copied || pdf_is_indirect(ctx, dict)) {
            pdf_obj *own = pdf_copy_dict(ctx, pdf_resolve_indirect(ctx, dict));
            pdf_dict_put_drop(ctx, resources, category, own);
            dict = own;
        }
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
