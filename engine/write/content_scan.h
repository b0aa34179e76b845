#pragma once

// How a page's content stream leaves the graphics state behind, so that what
// the program adds after it can be shielded from it. Pure: works on the
// decoded bytes of the page's content (all its streams joined by whitespace).

#include <QByteArray>
#include <QByteArrayView>

namespace engine {

struct ContentBalance
{
    // `Q` operators met while no `q` of the content itself was open.
    int stray_restores = 0;
    // `q` operators still open at the end of the content.
    int open_saves = 0;
    // The content ends inside a text object (`BT` without its `ET`).
    bool open_text = false;
    // The content ends inside a literal string, this many parentheses deep
    // (a stream cut short): what follows would be read as part of it.
    int open_string = 0;
    // Every operator outside all `q` … `Q` pairs is `q` or `Q` (and none is
    // stray): the content leaves the page's initial graphics state as it was.
    bool clean = true;
};

ContentBalance scan_content(QByteArrayView content);

// The bytes to put before and after the existing content so that anything
// appended afterwards starts from the page's initial graphics state. Both are
// empty when the content is already clean.
struct ContentWrap
{
    QByteArray before;
    QByteArray after;
};

ContentWrap wrap_for(const ContentBalance &balance);

} // namespace engine
