#include "engine/write/content_scan.h"

#include <QByteArray>

namespace engine {

namespace {

bool is_space(char c)
{
    return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0';
}

bool is_delimiter(char c)
{
    return c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' || c == '}'
           || c == '/' || c == '%';
}

bool is_regular(char c)
{
    return !is_space(c) && !is_delimiter(c);
}

// Reads content stream tokens; only operators are reported, operands are
// skipped. Inline image data is skipped as a whole.
class Lexer
{
public:
    explicit Lexer(QByteArrayView data) : data(data) {}

    // The next operator, or an empty view at the end.
    QByteArrayView next_operator()
    {
        while (pos < data.size()) {
            const char c = data[pos];
            if (is_space(c)) {
                ++pos;
            } else if (c == '%') {
                while (pos < data.size() && data[pos] != '\n' && data[pos] != '\r')
                    ++pos;
            } else if (c == '(') {
                skip_literal_string();
            } else if (c == '<') {
                if (pos + 1 < data.size() && data[pos + 1] == '<')
                    pos += 2;
                else
                    skip_past('>');
            } else if (c == '/') {
                ++pos;
                while (pos < data.size() && is_regular(data[pos]))
                    ++pos;
            } else if (is_delimiter(c)) {
                ++pos;  // > ] [ { } and a stray )
            } else {
                const qsizetype start = pos;
                while (pos < data.size() && is_regular(data[pos]))
                    ++pos;
                const QByteArrayView token = data.sliced(start, pos - start);
                const char first = token[0];
                const bool number = (first >= '0' && first <= '9') || first == '+' || first == '-' || first == '.';
                if (number || token == "true" || token == "false" || token == "null")
                    continue;
                return token;
            }
        }
        return {};
    }

    // After `ID`: skips the image data up to and including its `EI`.
    void skip_inline_image_data()
    {
        if (pos < data.size() && is_space(data[pos]))
            ++pos;
        for (; pos + 1 < data.size(); ++pos) {
            if (data[pos] != 'E' || data[pos + 1] != 'I')
                continue;
            const bool space_before = pos == 0 || is_space(data[pos - 1]);
            const bool end_after = pos + 2 >= data.size() || !is_regular(data[pos + 2]);
            if (space_before && end_after) {
                pos += 2;
                return;
            }
        }
        pos = data.size();
    }

private:
    void skip_literal_string()
    {
        int depth = 0;
        while (pos < data.size()) {
            const char c = data[pos++];
            if (c == '\\')
                ++pos;
            else if (c == '(')
                ++depth;
            else if (c == ')' && --depth == 0)
                return;
        }
        open_string = depth;
    }

    void skip_past(char end)
    {
        while (pos < data.size() && data[pos] != end)
            ++pos;
        if (pos < data.size())
            ++pos;
    }

    QByteArrayView data;
    qsizetype pos = 0;

public:
    // The parentheses still open when the content ended inside a string.
    int open_string = 0;
};

} // namespace

ContentBalance scan_content(QByteArrayView content)
{
    ContentBalance balance;
    Lexer lexer(content);
    int depth = 0;
    // An operator other than q and Q outside every pair so far.
    bool changed = false;
    for (QByteArrayView op = lexer.next_operator(); !op.isEmpty(); op = lexer.next_operator()) {
        if (op == "q") {
            ++depth;
            continue;
        }
        if (op == "Q") {
            if (depth > 0) {
                --depth;
            } else {
                ++balance.stray_restores;
                if (changed)
                    balance.stray_restore_keeps_state = true;
                balance.clean = false;
            }
            continue;
        }
        if (depth == 0) {
            balance.clean = false;
            changed = true;
        }
        if (op == "BT") {
            balance.open_text = true;
        } else if (op == "ET") {
            balance.open_text = false;
        } else if (op == "BI") {
            for (QByteArrayView inner = lexer.next_operator(); !inner.isEmpty() && inner != "ID";
                 inner = lexer.next_operator()) {
            }
            lexer.skip_inline_image_data();
        }
    }
    balance.open_saves = depth;
    balance.open_string = lexer.open_string;
    if (balance.open_string > 0)
        balance.clean = false;
    return balance;
}

ContentWrap wrap_for(const ContentBalance &balance)
{
    if (balance.clean && balance.open_saves == 0 && !balance.open_text)
        return {};
    // Each stray Q of the content takes one of the saves put before it, so
    // one more than those is needed to keep the initial state on the stack.
    ContentWrap wrap;
    wrap.before = QByteArray("q\n").repeated(balance.stray_restores + 1);
    wrap.after = closing_without_save(balance) + "Q\n";
    return wrap;
}

QByteArray closing_without_save(const ContentBalance &balance)
{
    QByteArray closing = QByteArray(")").repeated(balance.open_string) + "\n";
    if (balance.open_text)
        closing += "ET\n";
    return closing + QByteArray("Q\n").repeated(balance.open_saves);
}

} // namespace engine
