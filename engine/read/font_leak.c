/* MuPDF alone, without the program: opens a PDF from memory, extracts every
 * page's text as the page search does (with or without dehyphenation), drops
 * everything, and repeats; prints the bytes MuPDF still holds after each
 * round, through a counting allocator, and after the context is dropped.
 * With dehyphenation the bytes grow by the fonts MuPDF 1.21 never drops: its
 * text device unlinks the hyphen at a joined line's end without dropping the
 * reference to its font. Find therefore joins the lines itself
 * (engine/read/search_text.h).
 *
 *     font_leak FILE.pdf ROUNDS DEHYPHENATE(0 or 1)
 */
#include <mupdf/fitz.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Bytes handed out and not yet freed; each block carries its size in front. */
static size_t live;
typedef struct { size_t size; size_t pad; } head;

static void *a_malloc(void *user, size_t n)
{
    (void)user;
    head *h = malloc(sizeof(head) + n);
    if (!h)
        return NULL;
    h->size = n;
    live += n;
    return h + 1;
}

static void a_free(void *user, void *p)
{
    (void)user;
    if (!p)
        return;
    head *h = (head *)p - 1;
    live -= h->size;
    free(h);
}

static void *a_realloc(void *user, void *p, size_t n)
{
    if (!p)
        return a_malloc(user, n);
    head *h = (head *)p - 1;
    size_t old = h->size;
    head *m = realloc(h, sizeof(head) + n);
    if (!m)
        return NULL;
    live = live - old + n;
    m->size = n;
    return m + 1;
}

static fz_alloc_context alloc = { NULL, a_malloc, a_realloc, a_free };

int main(int argc, char **argv)
{
    if (argc < 4) { fprintf(stderr, "usage: %s file.pdf rounds dehyphenate(0/1)\n", argv[0]); return 2; }
    FILE *f = fopen(argv[1], "rb");
    if (!f) { perror(argv[1]); return 1; }
    fseek(f, 0, SEEK_END); long len = ftell(f); fseek(f, 0, SEEK_SET);
    unsigned char *data = malloc(len);
    if (!data || fread(data, 1, len, f) != (size_t)len) { fprintf(stderr, "cannot read %s\n", argv[1]); return 1; }
    fclose(f);
    int rounds = atoi(argv[2]), dehyphenate = atoi(argv[3]);
    fz_context *ctx = fz_new_context(&alloc, NULL, 32 << 20);
    fz_register_document_handlers(ctx);
    fz_set_warning_callback(ctx, NULL, NULL);
    for (int r = 0; r < rounds; ++r) {
        fz_buffer *buf = fz_new_buffer_from_shared_data(ctx, data, len);
        fz_stream *stm = fz_open_buffer(ctx, buf);
        fz_document *doc = fz_open_document_with_stream(ctx, "pdf", stm);
        int n = fz_count_pages(ctx, doc);
        for (int i = 0; i < n; ++i) {
            fz_page *page = fz_load_page(ctx, doc, i);
            fz_stext_options opts;
            memset(&opts, 0, sizeof opts);
            opts.flags = dehyphenate ? FZ_STEXT_DEHYPHENATE : 0;
            fz_stext_page *text = fz_new_stext_page(ctx, fz_bound_page(ctx, page));
            fz_device *dev = fz_new_stext_device(ctx, text, &opts);
            fz_run_page_contents(ctx, page, dev, fz_identity, NULL);
            fz_close_device(ctx, dev);
            fz_drop_device(ctx, dev);
            fz_drop_stext_page(ctx, text);
            fz_drop_page(ctx, page);
        }
        fz_drop_document(ctx, doc);
        fz_drop_stream(ctx, stm);
        fz_drop_buffer(ctx, buf);
        fz_empty_store(ctx);
        printf("round %d: %d pages, %zu bytes held\n", r + 1, n, live);
    }
    fz_drop_context(ctx);
    printf("after the context: %zu bytes held\n", live);
    return 0;
}
