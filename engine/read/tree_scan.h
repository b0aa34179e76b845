#pragma once

// Engine-internal, and free of MuPDF: what the page-tree walk can tell of an
// object stored in an object stream from the stream's bytes alone, without
// MuPDF parsing the whole stream into objects (and freeing them all again
// when the document closes).

#include <cstddef>
#include <cstdint>

namespace engine {

// What the /Type of a page-tree kid says.
enum class KidType { absent, pages, other };

// Whether a kid of a page-tree node is a node itself, and else a page, as
// MuPDF's page lookup decides: a node when its /Type is /Pages, or, without a
// /Type, when it has /Kids and no /MediaBox.
constexpr bool is_tree_node(KidType type, bool has_kids, bool has_media_box)
{
    return type == KidType::absent ? has_kids && !has_media_box : type == KidType::pages;
}

// What the bytes of a stored object make it as a page-tree kid.
enum class StoredKind : unsigned char {
    // A page for certain: MuPDF, loading the object, gets one that the rule
    // above calls a page (also when it is no dictionary at all).
    page = 1,
    // A node, or an object whose bytes leave a doubt (a /Type given by
    // reference, a key given twice, a null value): the walk loads it.
    load = 2,
};

// One object of an object stream, in the order of the stream's header.
struct StoredObject
{
    int number = 0;
    std::int64_t offset = 0;  // from the stream's /First
    StoredKind kind = StoredKind::load;
};

// Reads the decompressed `data` of an object stream whose dictionary says it
// holds `count` objects (/N), the first at `first` (/First), as MuPDF reads
// it to load any one of them: the header's `count` pairs of object number and
// offset, then every object from its offset, in the header's order. Fills
// `objects[0..count)`. Returns false when the stream does not read for
// certain as MuPDF reads it; then nothing in `objects` holds, and each of its
// objects is to be loaded. That is so when the header is short or holds
// anything but plain numbers, an object number is not below
// `object_number_limit`, objects are out of the header's order or overlap,
// an object ends before its syntax does, or holds syntax that MuPDF reads
// with a repair or refuses (a stray keyword, an unbalanced bracket, "1 2" not
// followed by R, a name with # escapes), or nests deeper than 64.
// `count` may be at most `size`.
bool scan_object_stream(const unsigned char *data, std::size_t size, std::int64_t count, std::int64_t first,
                        int object_number_limit, StoredObject *objects) noexcept;

} // namespace engine
