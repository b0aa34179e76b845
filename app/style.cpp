/*
 * Builds Qt style sheet strings for the window's widgets; nothing here touches a widget, so a
 * sheet takes effect only when the caller sets it. Some sheets are bare declarations, which reach
 * the widget they are set on and its children. Others use selectors to limit a rule to a class or
 * to one object name, and those names must match the widgets' objectName exactly, or the rule
 * silently does nothing.
 */
#include "app/style.h"

namespace style {

QString toolbar()
{
    const QString generic = QStringLiteral(
        "QWidget { background: #edf0f4; }"
        "QPushButton { background: #F8FAFC; color: #1A1A1A; font-size: 13px; font-weight: 600;"
        " border: 1px solid #B8C2CD; border-radius: 5px; padding: 5px 9px; }"
        "QPushButton:hover { background: #E2EBF5; border-color: #8FA6BF; }"
        "QPushButton:pressed { background: #D4E2F0; }"
        "QPushButton:disabled { background: #EFF1F3; color: #777777; }"
        "QComboBox { background: #F8FAFC; color: #1A1A1A; font-size: 14px; font-weight: 600;"
        " border: 1px solid #B8C2CD; border-radius: 5px; padding: 5px 8px; }"
        "QComboBox:hover { border-color: #8FA6BF; }");
    // These rules give only colours and borders, or the popup list's look; padding, radius and
    // font still come from the generic rules. An id selector outweighs a type selector even with a
    // state such as :pressed, so a new state for a named button needs a rule that carries its
    // name.
    const QString named = QStringLiteral(
        "QPushButton#openAction { background: #1565C0; color: white; border: 1px solid #0D47A1; }"
        "QPushButton#openAction:hover { background: #0D47A1; }"
        "QPushButton#saveAction { background: #188038; color: white; border: 1px solid #11632B; }"
        "QPushButton#saveAction:hover { background: #11632B; }"
        "QPushButton#printAction { background: #7B1FA2; color: white; border: 1px solid #58157A; }"
        "QPushButton#printAction:hover { background: #58157A; }"
        "QComboBox#viewMode { background: #1565C0; color: white; border: 1px solid #0D47A1; }"
        "QComboBox#viewMode:hover { background: #0D47A1; }"
        "QComboBox#viewMode QAbstractItemView { background: white; color: #1A1A1A; font-size: 14px;"
        " selection-background-color: #1565C0; selection-color: white; }"
        "QPushButton#navAction { background: #334155; color: white; border: 1px solid #1E293B; }"
        "QPushButton#navAction:hover { background: #1E293B; }");
    return generic + named;
}

QString toolbar_label()
{
    return QStringLiteral("color: #1A1A1A; font-size: 13px; font-weight: bold;");
}

QString find_status()
{
    return QStringLiteral("color: #222222; font-size: 13px; font-weight: bold;");
}

QString find_input()
{
    return QStringLiteral(
        "QLineEdit { background: white; color: #1A1A1A; font-size: 14px; border: 1px solid #8FA3B8;"
        " border-radius: 5px; padding: 4px 6px; }"
        "QLineEdit:disabled { background: #EFF1F3; color: #1A1A1A; }");
}

QString scroll_area()
{
    // The child selectors step from the scroll area to its viewport and then to the widget inside
    // it. A sheet set on that inner widget itself wins over this one.
    return QStringLiteral(
        "QScrollArea { background: #EEECE8; border: 1px solid #C9C2B9; }"
        "QScrollArea > QWidget > QWidget { background: #EEECE8; }");
}

QString page_view()
{
    return QStringLiteral("background: white; color: #222222; font-size: 16px; font-weight: 600;");
}

QString side_panel()
{
    // The object name keeps the left border off frames nested in the panel; QLabel is a QFrame too
    // and would otherwise match.
    return QStringLiteral(
        "QFrame#controlPanel { background: #F0F4F8; color: #1A1A1A; font-size: 13px;"
        " border-left: 2px solid #AEBBC8; }");
}

QString card(const char *object_name)
{
    // "signatureCard" yields the selector QFrame#signatureCard, so labels inside the card get no
    // border from this rule.
    return QStringLiteral("QFrame#%1 { background: white; border: 1px solid #C3CDD8; border-radius: 5px; }")
        .arg(QLatin1String(object_name));
}

QString card_heading()
{
    return QStringLiteral("color: #1A1A1A; font-size: 15px; font-weight: bold; border: none;");
}

QString text_input()
{
    return QStringLiteral(
        "QLineEdit { background: #FFFFFF; color: #1A1A1A; font-size: 14px; border: 1px solid #8FA3B8;"
        " padding: 6px; }");
}

QString size_label()
{
    return QStringLiteral("color: #222222; font-size: 14px; font-weight: bold;");
}

QString side_button(const char *background, const char *border, int padding_x)
{
    // The two colours are filled in together, %2 in both places, and the second arg() then fills
    // the remaining %3: a padding_x of 9 gives "padding: 5px 9px".
    return QStringLiteral(
               "QPushButton { background: %1; color: white; font-size: 13px; font-weight: 600;"
               " border: 1px solid %2; border-radius: 5px; padding: 5px %3px; }"
               "QPushButton:hover { background: %2; }")
        .arg(QLatin1String(background), QLatin1String(border))
        .arg(padding_x);
}

} // namespace style
