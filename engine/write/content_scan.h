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
    // A stray `Q` comes after an operator outside every `q` … `Q` that
    // changed the state: a reader ignores that `Q` and keeps the state,
    // where a save put before the content would be restored by it.
    bool stray_restore_keeps_state = false;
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

// What closes content whose stray restores keep state, with no save put
// before it: its open string, text object and saves.
QByteArray closing_without_save(const ContentBalance &balance);

} // namespace engine
