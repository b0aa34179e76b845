// Checks Find's text (engine/read/search_text.h) against MuPDF's own page
// search on a real document: for every page, the lines of the text MuPDF's
// dehyphenating text device extracts and of Find's text (each character's
// code and quad), and for each word the hits of fz_search_page and of
// fz_search_stext_page over Find's text, quad for quad. Prints one line per
// word and the pages that differ; exits 1 when any page differs. Built on
// request (cmake --build <dir> --target search_check); the reference
// extraction keeps MuPDF 1.21's hyphen fonts, as Find no longer does.
//
//     search_check FILE.pdf WORD...

#include "engine/read/search_text.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using namespace engine;

namespace {

// One line of extracted text, flattened out of MuPDF's linked lists: codes[i] and quads[i] come
// from the same character.
struct Line
{
    std::vector<int> codes;
    std::vector<fz_quad> quads;
    // Quads are compared byte for byte, with no tolerance, so a coordinate off by one rounding
    // step counts as a difference. The sizes are tested first because memcmp reads as many quads
    // as this line holds.
    bool operator==(const Line &other) const
    {
        return codes == other.codes && quads.size() == other.quads.size() &&
               std::memcmp(quads.data(), other.quads.data(), quads.size() * sizeof(fz_quad)) == 0;
    }
};

struct Text
{
    std::vector<Line> lines;
    int blocks = 0;
};

// Walks blocks, lines and characters in page order. Blocks of other types are neither copied nor
// counted, and a page without text gives no lines and zero blocks.
Text lines_of(const fz_stext_page *page)
{
    Text text;
    for (const fz_stext_block *block = page->first_block; block; block = block->next) {
        if (block->type != FZ_STEXT_BLOCK_TEXT)
            continue;
        ++text.blocks;
        for (const fz_stext_line *line = block->u.t.first_line; line; line = line->next) {
            Line copy;
            for (const fz_stext_char *c = line->first_char; c; c = c->next) {
                copy.codes.push_back(c->c);
                copy.quads.push_back(c->quad);
            }
            text.lines.push_back(std::move(copy));
        }
    }
    return text;
}

// Room for hit quads in each result buffer, passed as the limit to both searches so that they
// would be cut off at the same count.
constexpr int most_hits = 1 << 16;

// The vectors keep their full length from search to search, so the counts say how many leading
// quads belong to this one. Comparing the counts first also makes a_count a valid length for both.
// Order matters: the same quads in another order differ.
bool same_quads(const std::vector<fz_quad> &a, int a_count, const std::vector<fz_quad> &b, int b_count)
{
    return a_count == b_count && std::memcmp(a.data(), b.data(), size_t(a_count) * sizeof(fz_quad)) == 0;
}

// Returns true when no compared page differs in its lines or in the hits of any word. MuPDF errors
// outside the per-page try block leave this function and end the whole run.
bool check(fz_context *ctx, int argc, char **argv)
{
    Owned<fz_document> doc(ctx);
    int pages = 0;
    guarded(ctx, [&] {
        doc = fz_open_document(ctx, argv[1]);
        pages = fz_count_pages(ctx, doc.get());
    });

    const int words = argc - 2;
    // Slot w in each of these tallies belongs to the word argv[2 + w].
    std::vector<long> reference_hits(size_t(words), 0), own_hits(size_t(words), 0);
    std::vector<int> differing_pages(size_t(words), 0);
    int differing_texts = 0;
    int differing_block_counts = 0;
    long joined_lines = 0;
    std::vector<fz_quad> reference(most_hits), own(most_hits);
    for (int index = 0; index < pages; ++index) {
        Owned<fz_page> page(ctx);
        Owned<fz_stext_page> expected(ctx);
        Owned<fz_stext_page> text(ctx);
        Owned<fz_device> device(ctx);
        try {
            // The reference text is extracted in full here, and its device closed so that pending
            // output is finished before the page is read. Find's page is merely created, with the
            // same bounds, and filled by read_search_text below.
            guarded(ctx, [&] {
                page = fz_load_page(ctx, doc.get(), index);
                fz_stext_options options{};
                options.flags = FZ_STEXT_DEHYPHENATE;
                expected = fz_new_stext_page(ctx, fz_bound_page(ctx, page.get()));
                device = fz_new_stext_device(ctx, expected.get(), &options);
                fz_run_page_contents(ctx, page.get(), device.get(), fz_identity, nullptr);
                fz_close_device(ctx, device.get());
                text = fz_new_stext_page(ctx, fz_bound_page(ctx, page.get()));
            });
            read_search_text(ctx, page.get(), text.get(), nullptr);
        } catch (const Error &error) {
            std::printf("page %d: %s\n", index + 1, error.what());
            continue;
        }
        const Text want = lines_of(expected.get());
        const Text got = lines_of(text.get());
        // Both printed counts can be equal, since a single changed code or quad is enough to get
        // here.
        if (want.lines != got.lines) {
            ++differing_texts;
            std::printf("page %d: lines differ (%zu expected, %zu read)\n", index + 1, want.lines.size(),
                        got.lines.size());
        }
        // Block counts are reported at the end but have no part in the result.
        if (want.blocks != got.blocks)
            ++differing_block_counts;
        {
            // A third extraction, with no options set, leaves hyphenated lines apart. If it has 40
            // lines and Find's text 37, three lines were joined on this page.
            Owned<fz_stext_page> plain(ctx);
            guarded(ctx, [&] {
                const fz_stext_options options{};
                plain = fz_new_stext_page(ctx, fz_bound_page(ctx, page.get()));
                device = fz_new_stext_device(ctx, plain.get(), &options);
                fz_run_page_contents(ctx, page.get(), device.get(), fz_identity, nullptr);
                fz_close_device(ctx, device.get());
            });
            joined_lines += long(lines_of(plain.get()).lines.size()) - long(got.lines.size());
        }
        for (int w = 0; w < words; ++w) {
            const char *needle = argv[2 + w];
            int want_count = 0, got_count = 0;
            // The first search extracts the page's text itself, while the second reads the text
            // already joined above.
            guarded(ctx, [&] {
                want_count = fz_search_page(ctx, page.get(), needle, nullptr, reference.data(), most_hits);
                got_count = fz_search_stext_page(ctx, text.get(), needle, nullptr, own.data(), most_hits);
            });
            reference_hits[size_t(w)] += want_count;
            own_hits[size_t(w)] += got_count;
            if (!same_quads(reference, want_count, own, got_count)) {
                ++differing_pages[size_t(w)];
                std::printf("page %d: \"%s\" %d hits by MuPDF, %d by Find\n", index + 1, needle, want_count,
                            got_count);
            }
        }
    }

    // A difference in lines fails the run even if every word's hits agree.
    bool same = differing_texts == 0;
    std::printf("%s: %d pages, %ld lines joined at a hyphen, lines differ on %d pages, block counts on %d\n",
                argv[1], pages, joined_lines, differing_texts, differing_block_counts);
    for (int w = 0; w < words; ++w) {
        std::printf("  \"%s\": %ld hit quads by MuPDF, %ld by Find, %d pages differ\n", argv[2 + w],
                    reference_hits[size_t(w)], own_hits[size_t(w)], differing_pages[size_t(w)]);
        same = same && differing_pages[size_t(w)] == 0;
    }
    return same;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s file.pdf word...\n", argv[0]);
        return 2;
    }
    fz_context *ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
    fz_register_document_handlers(ctx);
    fz_set_warning_callback(ctx, nullptr, nullptr);
    fz_set_error_callback(ctx, nullptr, nullptr);
    bool same = false;
    // An error leaves same false, so the exit code is 1. check's owned MuPDF objects are released
    // when it returns or throws, before the context they need is dropped.
    try {
        same = check(ctx, argc, argv);
    } catch (const Error &error) {
        std::fprintf(stderr, "%s: %s\n", argv[1], error.what());
    }
    fz_drop_context(ctx);
    return same ? 0 : 1;
}
