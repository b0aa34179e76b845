#include "app/script_fonts.h"

#include "engine/stamp_layout.h"

#include <QFont>
#include <QFontDatabase>
#include <QHash>
#include <QLineEdit>
#include <QStringList>

#include <exception>

namespace {

// The Qt family of a built-in stamp font, registered on first use; empty
// when Qt cannot load it. GUI thread only, as the fields are.
QString family_of(int font)
{
    static QHash<int, QString> registered;
    const auto found = registered.constFind(font);
    if (found != registered.constEnd())
        return *found;
    const int id = QFontDatabase::addApplicationFontFromData(engine::stamp_font(font).data);
    const QString family = id >= 0 ? QFontDatabase::applicationFontFamilies(id).value(0) : QString();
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
