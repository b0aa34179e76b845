#pragma once

// Engine-internal: a page's text as Find reads it.
//
// MuPDF's page search extracts with FZ_STEXT_DEHYPHENATE: where a line ends
// in a hyphen and the next character starts a new line of the same block, the
// hyphen is taken off and the lines are joined. MuPDF 1.21 unlinks that
// hyphen without dropping the reference to its font that it took for it, so
// every font that ever ended a joined line stays allocated for the life of
// the process (once per document and per context reading it). The program
// therefore extracts without that flag and joins the lines itself, taking the
// same decisions the text device takes, on the extracted page: the same
// characters on the same lines, and so the same hits and hit rectangles, with
// the hyphen's font reference dropped.

#include "engine/mupdf/guard.h"

namespace engine {

// Runs `page`'s contents (without annotations) into `text`, a page made by
// fz_new_stext_page, and joins its hyphenated lines as MuPDF's dehyphenation
// does. `cookie` as for fz_run_page_contents. Throws Error as guarded does;
// `text` then holds what was read and stays safe to drop.
void read_search_text(fz_context *ctx, fz_page *page, fz_stext_page *text, fz_cookie *cookie);

} // namespace engine
