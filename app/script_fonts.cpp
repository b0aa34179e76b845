#include "app/script_fonts.h"

#include "engine/stamp_layout.h"

#include <QFont>
#include <QFontDatabase>
#include <QHash>
#include <QLineEdit>
#include <QStringList>

#include <exception>

namespace {

quint16 big_endian16(const QByteArray &data, qsizetype at)
{
    return quint16((quint8(data[at]) << 8) | quint8(data[at + 1]));
}

quint32 big_endian32(const QByteArray &data, qsizetype at)
{
    return (quint32(big_endian16(data, at)) << 16) | big_endian16(data, at + 2);
}

// `font` (a TrueType or OpenType file) with the last two characters of its
// family and full names replaced by the digits of `tag`, in place, so that no
// offset moves: Qt's font database keeps one face per family and style, and
// two of the built-in faces share a family name. Returns `font` as it is
// where it is not laid out as expected.
QByteArray with_family_tag(QByteArray font, int tag)
{
    const auto fits = [&](qsizetype at, qsizetype length) {
        return at >= 0 && length >= 0 && at + length <= font.size();
    };
    if (!fits(0, 12) || font.startsWith("ttcf"))
        return font;
    const int tables = big_endian16(font, 4);
    qsizetype name = -1;
    for (int i = 0; i < tables && fits(12 + 16 * i, 16); ++i)
        if (font.mid(12 + 16 * i, 4) == "name")
            name = qsizetype(big_endian32(font, 12 + 16 * i + 8));
    if (!fits(name, 6))
        return font;
    const int records = big_endian16(font, name + 2);
    const qsizetype strings = name + big_endian16(font, name + 4);
    const char digits[2] = {char('0' + tag / 10 % 10), char('0' + tag % 10)};
    for (int i = 0; i < records && fits(name + 6 + 12 * i, 12); ++i) {
        const qsizetype record = name + 6 + 12 * i;
        const int platform = big_endian16(font, record);
        const int id = big_endian16(font, record + 6);
        const qsizetype length = big_endian16(font, record + 8);
        const qsizetype at = strings + big_endian16(font, record + 10);
        if ((id != 1 && id != 4 && id != 16) || !fits(at, length))
            continue;
        if (platform == 1 && length >= 2) { // one byte per character
            font[at + length - 2] = digits[0];
            font[at + length - 1] = digits[1];
        } else if ((platform == 0 || platform == 3) && length >= 4) { // UTF-16BE
            font[at + length - 4] = 0;
            font[at + length - 3] = digits[0];
            font[at + length - 2] = 0;
            font[at + length - 1] = digits[1];
        }
    }
    return font;
}

// The Qt family of a built-in stamp font, registered on first use; empty
// when Qt cannot load it. A face whose family another built-in face already
// took is registered under a family of its own. GUI thread only, as the
// fields are.
QString family_of(int font)
{
    static QHash<int, QString> registered;
    const auto found = registered.constFind(font);
    if (found != registered.constEnd())
        return *found;
    QByteArray data = engine::stamp_font(font).data;
    int id = QFontDatabase::addApplicationFontFromData(data);
    QString family = id >= 0 ? QFontDatabase::applicationFontFamilies(id).value(0) : QString();
    if (!family.isEmpty() && registered.values().contains(family)) {
        QFontDatabase::removeApplicationFont(id);
        id = QFontDatabase::addApplicationFontFromData(with_family_tag(data, font));
        family = id >= 0 ? QFontDatabase::applicationFontFamilies(id).value(0) : QString();
    }
    registered.insert(font, family);
    return family;
}

// The families `text` is drawn with as a stamp, in the order of its runs.
// Helvetica's characters are those of the Windows code page 1252, which the
// interface font has.
QStringList stamp_families(const QString &text)
{
    QStringList families;
    for (const engine::StampRun &run : engine::layout_stamp(text, 12).runs) {
        if (engine::stamp_font(run.font).helvetica)
            continue;
        const QString family = family_of(run.font);
        if (!family.isEmpty() && !families.contains(family))
            families << family;
    }
    return families;
}

} // namespace

void show_every_script(QLineEdit *field)
{
    QObject::connect(field, &QLineEdit::textChanged, field, [field](const QString &text) {
        QStringList families = field->font().families();
        const qsizetype before = families.size();
        try {
            for (const QString &family : stamp_families(text))
                if (!families.contains(family))
                    families << family;
        } catch (const std::exception &) {
            return;  // the field goes on with the families it has
        }
        // Families once added stay: the field's font changes only when a
        // script new to it is typed.
        if (families.size() == before)
            return;
        QFont font = field->font();
        font.setFamilies(families);
        field->setFont(font);
    });
}
