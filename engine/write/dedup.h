#pragma once

// Engine-internal: merging duplicate objects before a whole-file save.

#include "engine/mupdf/guard.h"

namespace engine {

// Merges duplicate objects of `doc` in place, as MuPDF's garbage collection
// level 4 does (level 3 is the same without streams), in time that grows with
// the document rather than with its square. Two objects reached from the
// trailer are duplicates when pdf_objcmp_deep, MuPDF's own test at level 4,
// finds them equal: equal values (dictionary entries in any order, references
// by number) and, for two streams, equal raw (still encoded) bytes. Of each
// set of duplicates the lowest-numbered object is kept and every reference to
// the others, in every reached object and in the trailer, is rewritten to it.
// Rewriting can make more objects equal (two font dictionaries that pointed
// at two copies of one font file); those are merged in turn until nothing
// changes, so the result merges at least what MuPDF's single pass merges.
//
// Candidates are found by a 64-bit hash of each object's tree (references
// hashed by number) and of its stream bytes, and every candidate is confirmed
// exactly before it is merged.
//
// Page objects are never merged: MuPDF's pass merges two pages whose
// dictionaries are equal, which lists one page object twice in the page tree,
// so that what is later drawn onto one of them shows on both.
//
// Like MuPDF's own marking, it writes indirect /Length values of streams into
// their dictionaries and replaces references to missing objects with null.
// Objects that are merged away stay in the cross-reference table, unreferenced:
// save with do_garbage = 2 afterwards to drop them and renumber the rest.
//
// Throws Error with MuPDF's message when MuPDF fails (for example out of
// memory); the document then holds only completed merges. Do not call it
// inside a guarded block.
void deduplicate_objects(fz_context *ctx, pdf_document *doc);

} // namespace engine
