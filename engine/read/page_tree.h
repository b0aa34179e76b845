#pragma once

// Engine-internal: one walk of a PDF page tree, for the repair when a
// document opens and for the check of a written file.

#include "engine/mupdf/guard.h"

namespace engine {

// Deeper page trees are not followed.
constexpr int max_page_tree_depth = 256;

// What a walk does and what it found.
struct PageTreeWalk
{
    // Repair the tree for MuPDF's page lookup: take null kids, and
    // references to objects the file does not hold, out of the tree, and give
    // every node the /Count of the pages it holds. Without it the walk
    // changes nothing.
    bool repair = false;
    // When set, the page objects in page order, at most `capacity` of them
    // (borrowed from the document).
    pdf_obj **pages = nullptr;
    int capacity = 0;

    // The pages the tree holds, and how many of them `pages` holds.
    int count = 0;
    int found = 0;
    // False when the walk passed over part of the tree: an object reached a
    // second time (a cycle, or a subtree or page two nodes share), a subtree
    // deeper than max_page_tree_depth, more pages than `capacity`.
    bool complete = true;
    // Whether the repair changed the tree.
    bool changed = false;
};

// Walks the page tree of `doc` from /Root/Pages as MuPDF's page lookup walks
// it: a kid is a node when its /Type is /Pages, or, without a /Type, when it
// has /Kids and no /MediaBox; anything else but null, even a kid that is not
// a dictionary, is a page (which then fails to load by itself). Each object
// is taken once: an object reached again holds no pages. A document without
// a page tree holds none.
void walk_page_tree(fz_context *ctx, pdf_document *doc, PageTreeWalk &walk);

// MuPDF rebuilds a damaged file's cross-reference table silently, also long
// after the open, when an object fails to load; the rebuilt table may hold
// another page tree, whose counts no walk has checked (a /Count of
// 2147483647 would then be the document's page count). Repairs the tree
// again the first time `doc` is found rebuilt; `walked_rebuilt` says whether
// a repair walk has seen the rebuilt table, and is set when one has.
void repair_page_tree_after_rebuild(fz_context *ctx, pdf_document *doc, bool &walked_rebuilt);

} // namespace engine
