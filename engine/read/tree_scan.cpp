#include "engine/read/tree_scan.h"

#include <cstring>
#include <initializer_list>

namespace engine {

namespace {

constexpr int max_nesting = 64;
// MuPDF keeps at most 127 bytes of a name and reads the rest as a token of
// its own: a longer name is a doubt.
constexpr std::size_t max_name = 126;
// Wider integers may overflow where MuPDF's do not, or the other way round.
constexpr int max_integer_digits = 9;
constexpr int max_number_length = 32;

// Each byte's class in PDF's syntax: 0 regular, 1 white space, 2 delimiter.
// The lexer asks for every byte it passes.
constexpr struct ByteClasses
{
    unsigned char of[256] = {};
    constexpr ByteClasses()
    {
        for (char c : {'\0', '\t', '\n', '\f', '\r', ' '})
            of[static_cast<unsigned char>(c)] = 1;
        for (char c : {'(', ')', '<', '>', '[', ']', '{', '}', '/', '%'})
            of[static_cast<unsigned char>(c)] = 2;
    }
} byte_classes;

inline bool is_white(unsigned char c)
{
    return byte_classes.of[c] == 1;
}

inline bool is_regular(unsigned char c)
{
    return byte_classes.of[c] == 0;
}

inline bool is_digit(unsigned char c)
{
    return c >= '0' && c <= '9';
}

// `doubt` stands for every token MuPDF would read otherwise than here, refuse,
// or read past the end of the data.
enum class Token {
    doubt,
    end,
    name,
    integer,
    real,
    string,
    boolean,
    null,
    reference,
    open_array,
    close_array,
    open_dict,
    close_dict,
};

// PDF's tokens as MuPDF's lexer splits them, over bytes in memory.
struct Lexer
{
    const unsigned char *data;
    std::size_t size;
    std::size_t pos;
    // The last name (without its slash) and the last integer.
    const unsigned char *name = nullptr;
    std::size_t name_length = 0;
    std::int64_t integer = 0;

    Token next()
    {
        while (pos < size) {
            const unsigned char c = data[pos];
            if (is_white(c)) {
                ++pos;
            } else if (c == '%') {
                while (pos < size && data[pos] != '\n' && data[pos] != '\r')
                    ++pos;
            } else {
                break;
            }
        }
        if (pos >= size)
            return Token::end;
        const unsigned char c = data[pos++];
        switch (c) {
        case '/': return read_name();
        case '(': return read_string();
        case '<':
            if (pos < size && data[pos] == '<') {
                ++pos;
                return Token::open_dict;
            }
            return read_hex_string();
        case '>':
            if (pos < size && data[pos] == '>') {
                ++pos;
                return Token::close_dict;
            }
            return Token::doubt;
        case '[': return Token::open_array;
        case ']': return Token::close_array;
        case ')':
        case '{':
        case '}': return Token::doubt;
        default: break;
        }
        if (c == '+' || c == '-' || c == '.' || is_digit(c))
            return read_number(c);
        return read_keyword();
    }

    Token read_name()
    {
        const std::size_t start = pos;
        while (pos < size && is_regular(data[pos])) {
            if (data[pos] == '#')
                return Token::doubt;
            ++pos;
        }
        name = data + start;
        name_length = pos - start;
        return name_length <= max_name ? Token::name : Token::doubt;
    }

    Token read_string()
    {
        int depth = 1;
        while (pos < size) {
            const unsigned char c = data[pos++];
            if (c == '\\') {
                // The escaped byte never opens or closes (an octal escape's
                // further digits cannot either).
                if (pos >= size)
                    return Token::doubt;
                ++pos;
            } else if (c == '(') {
                ++depth;
            } else if (c == ')' && --depth == 0) {
                return Token::string;
            }
        }
        return Token::doubt;
    }

    Token read_hex_string()
    {
        while (pos < size)
            if (data[pos++] == '>')
                return Token::string;
        return Token::doubt;
    }

    // A sign, digits and at most one point, then white space or a delimiter:
    // where MuPDF would split or stop otherwise ("1-2", "1.2.3", "12ab"),
    // it is a doubt.
    Token read_number(unsigned char c)
    {
        const std::size_t start = pos - 1;
        bool point = c == '.';
        int digits = is_digit(c) ? 1 : 0;
        std::int64_t value = is_digit(c) ? c - '0' : 0;
        while (pos < size) {
            const unsigned char d = data[pos];
            if (is_digit(d)) {
                ++digits;
                if (!point && digits <= max_integer_digits)
                    value = value * 10 + (d - '0');
            } else if (d == '.' && !point) {
                point = true;
            } else {
                break;
            }
            ++pos;
        }
        if (pos < size && is_regular(data[pos]))
            return Token::doubt;
        if (digits == 0 || pos - start > std::size_t(max_number_length))
            return Token::doubt;
        if (point)
            return Token::real;
        if (digits > max_integer_digits)
            return Token::doubt;
        integer = c == '-' ? -value : value;
        return Token::integer;
    }

    Token read_keyword()
    {
        const std::size_t start = pos - 1;
        while (pos < size && is_regular(data[pos]))
            ++pos;
        const auto is = [&](const char *word) {
            const std::size_t length = std::strlen(word);
            return pos - start == length && std::memcmp(data + start, word, length) == 0;
        };
        if (is("true") || is("false"))
            return Token::boolean;
        if (is("null"))
            return Token::null;
        if (is("R"))
            return Token::reference;
        return Token::doubt;
    }

    bool name_is(const char *word) const
    {
        const std::size_t length = std::strlen(word);
        return name_length == length && std::memcmp(name, word, length) == 0;
    }
};

// What a value of the keys the rule asks for is.
enum class Value { absent, pages_name, other_name, null, reference, other, twice };

// The entries of a dictionary that the node-or-page rule reads.
struct TreeKeys
{
    Value type = Value::absent;
    Value kids = Value::absent;
    Value media_box = Value::absent;

    StoredKind kind() const
    {
        if (type == Value::twice || kids == Value::twice || media_box == Value::twice)
            return StoredKind::load;
        // A /Type by reference is resolved by MuPDF's test, and whether a null
        // value counts as the key being there is up to MuPDF's dictionary.
        if (type == Value::reference || type == Value::null || type == Value::other)
            return StoredKind::load;
        if (kids == Value::null || media_box == Value::null)
            return StoredKind::load;
        const KidType kid_type = type == Value::absent      ? KidType::absent
                                 : type == Value::pages_name ? KidType::pages
                                                             : KidType::other;
        return is_tree_node(kid_type, kids != Value::absent, media_box != Value::absent) ? StoredKind::load
                                                                                         : StoredKind::page;
    }
};

// Reads one object as MuPDF's parser of stored objects does, checking its
// syntax on the way and taking note of the entries the rule reads.
struct Reader
{
    Lexer lexer;
    int depth = 0;

    // A value whose first token `token` is read; an integer is a whole value
    // here (inside arrays, and as a stored object by itself).
    bool value(Token token)
    {
        switch (token) {
        case Token::name:
        case Token::integer:
        case Token::real:
        case Token::string:
        case Token::boolean:
        case Token::null: return true;
        case Token::open_array: return array();
        case Token::open_dict: return dictionary(nullptr);
        default: return false;
        }
    }

    bool array()
    {
        if (++depth > max_nesting)
            return false;
        int integers = 0;  // in a row: two of them and R make a reference
        for (;;) {
            const Token token = lexer.next();
            if (token == Token::integer) {
                ++integers;
                continue;
            }
            if (token == Token::reference) {
                if (integers < 2)
                    return false;
                integers = 0;
                continue;
            }
            integers = 0;
            if (token == Token::close_array) {
                --depth;
                return true;
            }
            if (!value(token))
                return false;
        }
    }

    static void note(Value *slot, Value value)
    {
        if (slot)
            *slot = *slot == Value::absent ? value : Value::twice;
    }

    bool dictionary(TreeKeys *keys)
    {
        if (++depth > max_nesting)
            return false;
        Token token = lexer.next();
        for (;;) {
            if (token == Token::close_dict) {
                --depth;
                return true;
            }
            if (token != Token::name)
                return false;
            Value *slot = nullptr;
            if (keys) {
                if (lexer.name_is("Type"))
                    slot = &keys->type;
                else if (lexer.name_is("Kids"))
                    slot = &keys->kids;
                else if (lexer.name_is("MediaBox"))
                    slot = &keys->media_box;
            }
            const Token first = lexer.next();
            if (first == Token::integer) {
                // An integer, or a reference: MuPDF looks one token ahead,
                // and two.
                token = lexer.next();
                if (token == Token::close_dict || token == Token::name) {
                    note(slot, Value::other);
                    continue;
                }
                if (token != Token::integer || lexer.next() != Token::reference)
                    return false;
                note(slot, Value::reference);
            } else if (first == Token::name) {
                note(slot, lexer.name_is("Pages") ? Value::pages_name : Value::other_name);
            } else if (first == Token::null) {
                note(slot, Value::null);
            } else {
                if (!value(first))
                    return false;
                note(slot, Value::other);
            }
            token = lexer.next();
        }
    }

    // The stored object from the lexer's place; false when its syntax is in
    // doubt. A stored object that is no dictionary is a page by the rule.
    bool object(StoredKind &kind)
    {
        const Token token = lexer.next();
        if (token == Token::open_dict) {
            TreeKeys keys;
            if (!dictionary(&keys))
                return false;
            kind = keys.kind();
            return true;
        }
        kind = StoredKind::page;
        return value(token);
    }
};

} // namespace

bool scan_object_stream(const unsigned char *data, std::size_t size, std::int64_t count, std::int64_t first,
                        int object_number_limit, StoredObject *objects) noexcept
{
    if (count < 0 || std::uint64_t(count) > size || first < 0 || std::uint64_t(first) > size)
        return false;
    Lexer header{data, size, 0};
    for (std::int64_t i = 0; i < count; ++i) {
        if (header.next() != Token::integer)
            return false;
        const std::int64_t number = header.integer;
        if (header.next() != Token::integer)
            return false;
        if (number <= 0 || number >= object_number_limit || header.integer < 0)
            return false;
        objects[i].number = int(number);
        objects[i].offset = header.integer;
    }
    // MuPDF reads the stream forwards only: it seeks to /First after the
    // header and to each object's offset after the one before it, and a seek
    // backwards leaves it where it was.
    if (std::uint64_t(first) < header.pos)
        return false;
    std::uint64_t pos = std::uint64_t(first);
    for (std::int64_t i = 0; i < count; ++i) {
        const std::uint64_t start = std::uint64_t(first) + std::uint64_t(objects[i].offset);
        if (start < pos || start >= size)
            return false;
        Reader reader{Lexer{data, size, std::size_t(start)}};
        if (!reader.object(objects[i].kind))
            return false;
        pos = reader.lexer.pos;
    }
    return true;
}

} // namespace engine
