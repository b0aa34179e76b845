#pragma once

// How a save writes the open document, and what it asks first when the
// document carries signatures.

#include <QString>

namespace engine {
class Document;
}

enum class SaveWay {
    // The stamps go into a copy made from the document's serialized bytes,
    // written whole.
    rewrite,
    // A signed document: its bytes stay as they are, an exact prefix of the
    // file, and the stamps and the save's dates follow as an incremental
    // update, so the signatures still cover what they signed.
    append,
    // A signed document with nothing to add: its bytes, unchanged.
    copy,
};

SaveWay save_way(const engine::Document &document, bool adds_content);

// The question to ask before saving `document` that way ("Save anyway" or
// "Cancel"), or an empty string when there is nothing to ask: the document is
// certified and its certification does not allow stamps in its pages, or it
// is signed but too damaged to be appended to, so the rewrite loses its
// signatures.
QString save_question(const engine::Document &document, SaveWay way);
