#include "app/pdf_reader.h"

#include "annotations/signature_canvas.h"
#include "app/script_fonts.h"
#include "app/style.h"
#include "engine/engine.h"
#include "view/page_label.h"
#include "view/page_shadow.h"

#include <QComboBox>
#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMoveEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPalette>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// The page area: a scroll area, its viewport margins open to the window, that
// paints the page's shadow beneath the page view, from an image made once per
// page size.
class PageArea : public QScrollArea
{
public:
    using QScrollArea::QScrollArea;
    using QScrollArea::setViewportMargins;

    // Follows the page view's moves and resizes, which change where its
    // shadow lies.
    void set_page(QWidget *page)
    {
        setWidget(page);
        page->installEventFilter(this);
    }

protected:
    bool viewportEvent(QEvent *event) override
    {
        const bool handled = QScrollArea::viewportEvent(event);
        if (event->type() == QEvent::Paint && widget() && widget()->isVisible()) {
            QPainter painter(viewport());
            painter.setClipRegion(static_cast<QPaintEvent *>(event)->region());
            shadow.paint(painter, widget()->geometry(), viewport()->devicePixelRatio());
        }
        return handled;
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == widget()) {
            const QRect now = widget()->geometry();
            if (event->type() == QEvent::Move) {
                const QPoint old = static_cast<QMoveEvent *>(event)->oldPos();
                viewport()->update(PageShadow::bounds(QRect(old, now.size())));
                viewport()->update(PageShadow::bounds(now));
            } else if (event->type() == QEvent::Resize) {
                const QSize old = static_cast<QResizeEvent *>(event)->oldSize();
                viewport()->update(PageShadow::bounds(QRect(now.topLeft(), old)));
                viewport()->update(PageShadow::bounds(now));
            }
        }
        return QScrollArea::eventFilter(watched, event);
    }

private:
    PageShadow shadow;
};

QPushButton *make_button(const QString &text, const char *object_name, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    if (object_name)
        button->setObjectName(QLatin1String(object_name));
    return button;
}

QPushButton *make_side_button(const QString &text, const char *background, const char *border, int padding_x,
                              QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setStyleSheet(style::side_button(background, border, padding_x));
    button->setMinimumHeight(32);
    return button;
}

// A side card: the frame named `object_name` in its sheet, and its column,
// `spacing` apart, headed by `heading` centred.
struct Card
{
    QFrame *frame;
    QVBoxLayout *column;
};

Card make_card(const QString &heading, const char *object_name, int spacing, QWidget *parent)
{
    auto *frame = new QFrame(parent);
    frame->setObjectName(QLatin1String(object_name));
    frame->setStyleSheet(style::card(object_name));
    auto *column = new QVBoxLayout(frame);
    column->setContentsMargins(9, 8, 9, 8);
    column->setSpacing(spacing);
    auto *title = new QLabel(heading, frame);
    title->setAlignment(Qt::AlignCenter);
    title->setStyleSheet(style::card_heading());
    column->addWidget(title);
    return {frame, column};
}

// The interface font: `font` in DejaVu Sans Condensed, the condensed face of
// Debian's default family, so that the toolbar's texts fit its widths. The
// style sheets set sizes and weights, never a family, so every text takes it.
QFont interface_font(QFont font)
{
    font.setFamilies({QStringLiteral("DejaVu Sans Condensed")});
    return font;
}

// The width of `widget`'s text area, in its own font, that holds the widest of
// `texts`.
int text_width(QWidget *widget, const QStringList &texts)
{
    widget->ensurePolished();
    const QFontMetrics metrics(widget->font());
    int widest = 0;
    for (const QString &text : texts)
        widest = std::max(widest, metrics.horizontalAdvance(text));
    return widest;
}

// A button's width that holds `texts` inside its sheet's border and padding.
int button_width(QPushButton *button, const QStringList &texts)
{
    const int room = text_width(button, texts);
    QStyleOptionButton option;
    option.initFrom(button);
    option.rect = QRect(0, 0, 1000, 32);
    const QRect contents = button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
    return room + option.rect.width() - contents.width();
}

// The selector's width that holds `texts` in the field beside its arrow.
int combo_width(QComboBox *combo, const QStringList &texts)
{
    const int room = text_width(combo, texts);
    QStyleOptionComboBox option;
    option.initFrom(combo);
    option.rect = QRect(0, 0, 1000, 32);
    option.editable = false;
    const QRect field =
        combo->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo);
    return room + option.rect.width() - field.width();
}

// A label's width that holds `texts` inside its margins and frame.
int label_width(QLabel *label, const QStringList &texts)
{
    const QMargins margins = label->contentsMargins();
    return text_width(label, texts) + margins.left() + margins.right() + 2 * label->margin() + 2 * label->frameWidth();
}

// `pattern` with each "#" replaced by one digit, for every digit: the widest
// of them is the widest number of that shape.
QStringList digit_texts(const QString &pattern)
{
    QStringList texts;
    for (char digit = '0'; digit <= '9'; ++digit)
        texts << QString(pattern).replace(QLatin1Char('#'), QLatin1Char(digit));
    return texts;
}

} // namespace

PDFLayoutTest::PDFLayoutTest()
{
    setWindowTitle(QStringLiteral(" "));
    resize(1024, 768);
    setFixedWidth(1024);
    setMinimumHeight(700);
    setFont(interface_font(font()));

    // The viewer state starts from the fields' own initialisers.

    // The toolbar across the top; beneath it the page area with the side
    // panel on its right. The areas are made in the order of the focus chain.
    auto *root = new QWidget(this);
    auto *outer = new QVBoxLayout(root);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addWidget(build_toolbar(root), 0);

    auto *content = new QWidget(root);
    auto *content_row = new QHBoxLayout(content);
    content_row->setContentsMargins(0, 0, 0, 0);
    content_row->setSpacing(0);
    outer->addWidget(content, 1);
    content_row->addWidget(build_page_area(content), 1);
    content_row->addWidget(build_side_panel(content), 0);

    setCentralWidget(root);

    connect_controls();
    make_shortcuts();
    set_interface_font();
    show_every_script(text_input);
    show_every_script(find_input);
    set_accessible_names();
    update_buttons();
}

PDFLayoutTest::~PDFLayoutTest() = default;

QWidget *PDFLayoutTest::build_toolbar(QWidget *parent)
{
    auto *toolbar = new QWidget(parent);
    toolbar->setStyleSheet(style::toolbar());
    auto *top = new QHBoxLayout(toolbar);
    top->setContentsMargins(6, 6, 6, 6);
    top->setSpacing(7);

    open_button = make_button(tr("Open PDF"), "openAction", toolbar);
    save_button = make_button(tr("Save PDF"), "saveAction", toolbar);
    print_button = make_button(tr("Print PDF"), "printAction", toolbar);
    view_selector = new QComboBox(toolbar);
    view_selector->setObjectName(QStringLiteral("viewMode"));
    view_selector->setEditable(false);
    view_selector->addItems({tr("Fit Width"), tr("Fit Page"), tr("100%")});
    view_selector->setCurrentIndex(0);
    // The default popup delegate paints the list's items with the selector's
    // own white text, on the list's white background; the styled delegate
    // paints them with the list's colours from the toolbar sheet.
    view_selector->setItemDelegate(new QStyledItemDelegate(view_selector));
    view_selector->setToolTip(tr("PDF viewing mode"));
    minus_button = make_button(QStringLiteral("\u2212"), "navAction", toolbar);
    minus_button->setToolTip(tr("Zoom out"));
    zoom_info = new QLabel(QStringLiteral("100%"), toolbar);
    zoom_info->setAlignment(Qt::AlignCenter);
    zoom_info->setStyleSheet(style::toolbar_label());
    plus_button = make_button(QStringLiteral("+"), "navAction", toolbar);
    plus_button->setToolTip(tr("Zoom in"));
    prev_button = make_button(QStringLiteral("\u25C0"), "navAction", toolbar);
    page_info = new QLabel(tr("No PDF"), toolbar);
    page_info->setAlignment(Qt::AlignCenter);
    page_info->setStyleSheet(style::toolbar_label());
    next_button = make_button(QStringLiteral("\u25B6"), "navAction", toolbar);
    find_input = new QLineEdit(toolbar);
    find_input->setPlaceholderText(tr("Find text"));
    find_input->setStyleSheet(style::find_input());
    // Polishing applies the sheet's palette, whose text colour would also
    // give the placeholder a half-transparent #1A1A1A over whatever was set
    // before; polish now so that the placeholder colour set next stays.
    find_input->ensurePolished();
    QPalette find_palette = find_input->palette();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        find_palette.setColor(group, QPalette::PlaceholderText, QColor(QStringLiteral("#444444")));
    find_input->setPalette(find_palette);
    find_button = make_button(tr("Find"), "navAction", toolbar);
    find_next_button = make_button(tr("Next"), "navAction", toolbar);
    find_status = new QLabel(toolbar);
    find_status->setStyleSheet(style::find_status());

    fit_toolbar_widths(top);

    for (QWidget *widget : std::initializer_list<QWidget *>{
             open_button, save_button, print_button, view_selector, minus_button, zoom_info, plus_button,
             prev_button, page_info, next_button, find_input, find_button, find_next_button, find_status})
        top->addWidget(widget);
    top->addStretch(1);
    return toolbar;
}

// The widths are the toolbar's design; a control whose longest text needs
// more in the interface font grows to hold it, and the search field gives up
// what the row `top` then lacks.
void PDFLayoutTest::fit_toolbar_widths(const QHBoxLayout *top)
{
    const int file_width =
        std::max({79, button_width(open_button, {open_button->text()}), button_width(save_button, {save_button->text()}),
                  button_width(print_button, {print_button->text()})});
    for (QPushButton *button : {open_button, save_button, print_button})
        button->setFixedSize(file_width, 32);
    QStringList modes;
    for (int i = 0; i < view_selector->count(); ++i)
        modes << view_selector->itemText(i);
    view_selector->setFixedSize(std::max(105, combo_width(view_selector, modes)), 32);
    for (QPushButton *button : {minus_button, plus_button, prev_button, next_button})
        button->setFixedSize(std::max(32, button_width(button, {button->text()})), 32);
    // MuPDF makes every page at least 1 point wide, which the page area
    // fits at less than 1000 times: at most five digits.
    zoom_info->setFixedWidth(std::max(43, label_width(zoom_info, digit_texts(QStringLiteral("#####%")))));
    page_info->setFixedWidth(
        std::max(49, label_width(page_info, digit_texts(QStringLiteral("####/####")) << page_info->text())));
    find_button->setFixedHeight(32);
    find_next_button->setFixedHeight(32);
    const int find_width =
        std::max({48, button_width(find_button, {find_button->text()}), button_width(find_next_button, {find_next_button->text()})});
    find_button->setFixedWidth(find_width);
    find_next_button->setFixedWidth(find_width);
    find_status->setFixedWidth(
        std::max(56, label_width(find_status, digit_texts(QStringLiteral("####/####")) << tr("Not found"))));
    find_input->setMinimumHeight(32);
    {
        int taken = top->contentsMargins().left() + top->contentsMargins().right() + 13 * top->spacing();
        for (QWidget *widget : std::initializer_list<QWidget *>{
                 open_button, save_button, print_button, view_selector, minus_button, zoom_info, plus_button,
                 prev_button, page_info, next_button, find_button, find_next_button, find_status})
            taken += widget->minimumWidth();
        find_input->setFixedWidth(std::clamp(width() - taken, 0, 115));
    }
}

QWidget *PDFLayoutTest::build_page_area(QWidget *parent)
{
    auto *page_area = new PageArea(parent);
    page_area->setViewportMargins(16, 16, 16, 16);
    scroll = page_area;
    scroll->setWidgetResizable(false);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    scroll->setStyleSheet(style::scroll_area());

    page_view = new PDFPageLabel(tr("Open a PDF file"));
    page_view->setAlignment(Qt::AlignCenter);
    page_view->setStyleSheet(style::page_view());
    page_view->setFixedSize(400, 560);
    page_area->set_page(page_view);
    return scroll;
}

QFrame *PDFLayoutTest::build_side_panel(QWidget *parent)
{
    side_panel = new QFrame(parent);
    side_panel->setObjectName(QStringLiteral("controlPanel"));
    side_panel->setFixedWidth(280);
    side_panel->setStyleSheet(style::side_panel());
    auto *side_layout = new QVBoxLayout(side_panel);
    side_layout->setContentsMargins(8, 8, 8, 8);
    side_layout->setSpacing(10);
    side_layout->addWidget(build_text_card(side_panel));
    side_layout->addWidget(build_signature_card(side_panel));
    side_layout->addStretch();
    return side_panel;
}

QFrame *PDFLayoutTest::build_text_card(QWidget *parent)
{
    const Card card = make_card(tr("Add Text"), "controlCard", 6, parent);
    control_card = card.frame;
    QVBoxLayout *card_layout = card.column;
    text_input = new QLineEdit(control_card);
    text_input->setPlaceholderText(tr("Type text here"));
    text_input->setFixedHeight(34);
    text_input->setStyleSheet(style::text_input());
    card_layout->addWidget(text_input);
    auto *size_heading = new QHBoxLayout;
    auto *text_size_label = new QLabel(tr("Text size"), control_card);
    text_size_label->setStyleSheet(style::size_label());
    text_size_value = new QLabel(QStringLiteral("16"), control_card);
    text_size_value->setFixedWidth(28);
    text_size_value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    text_size_value->setStyleSheet(style::size_label());
    size_heading->addWidget(text_size_label);
    size_heading->addStretch();
    size_heading->addWidget(text_size_value);
    card_layout->addLayout(size_heading);
    text_size = new QSlider(Qt::Horizontal, control_card);
    text_size->setRange(6, 48);
    text_size->setValue(16);
    card_layout->addWidget(text_size);
    auto *text_button_row = new QHBoxLayout;
    text_button_row->setSpacing(6);
    add_text_button = make_side_button(tr("Add Text"), "#2563EB", "#1D4ED8", 7, control_card);
    delete_text_button = make_side_button(tr("Delete Selected"), "#B91C1C", "#991B1B", 6, control_card);
    text_button_row->addWidget(add_text_button, 1);
    text_button_row->addWidget(delete_text_button, 1);
    card_layout->addLayout(text_button_row);
    return control_card;
}

QFrame *PDFLayoutTest::build_signature_card(QWidget *parent)
{
    const Card card = make_card(tr("Signature"), "signatureCard", 5, parent);
    signature_card = card.frame;
    QVBoxLayout *signature_layout = card.column;
    signature_canvas = new SignatureCanvas;
    signature_layout->addWidget(signature_canvas, 0, Qt::AlignHCenter);
    auto *signature_actions = new QHBoxLayout;
    signature_actions->setSpacing(6);
    clear_signature_button = make_side_button(tr("Clear"), "#B45309", "#92400E", 7, signature_card);
    add_signature_button = make_side_button(tr("Add Signature"), "#0F766E", "#115E59", 7, signature_card);
    signature_actions->addWidget(clear_signature_button, 1);
    signature_actions->addWidget(add_signature_button, 1);
    signature_layout->addLayout(signature_actions);
    auto *signature_size_row = new QHBoxLayout;
    auto *signature_size_label = new QLabel(tr("Signature size"), signature_card);
    signature_size_label->setStyleSheet(style::size_label());
    signature_size_value = new QLabel(QStringLiteral("24"), signature_card);
    signature_size_value->setStyleSheet(style::size_label());
    signature_size_row->addWidget(signature_size_label);
    signature_size_row->addStretch();
    signature_size_row->addWidget(signature_size_value);
    signature_layout->addLayout(signature_size_row);
    signature_size = new QSlider(Qt::Horizontal, signature_card);
    signature_size->setRange(6, 80);
    signature_size->setValue(24);
    signature_layout->addWidget(signature_size);
    delete_signature_button = make_side_button(tr("Delete Signature"), "#B91C1C", "#991B1B", 7, signature_card);
    signature_layout->addWidget(delete_signature_button);
    return signature_card;
}

// Every control to its handler. Connected once all the widgets are set up,
// so that setting them up (the view selector's first entry, the sliders'
// starting values) calls no handler.
void PDFLayoutTest::connect_controls()
{
    connect(open_button, &QPushButton::clicked, this, guard(&PDFLayoutTest::open_pdf));
    connect(save_button, &QPushButton::clicked, this, guard(&PDFLayoutTest::save_pdf));
    connect(print_button, &QPushButton::clicked, this, guard(&PDFLayoutTest::print_pdf));
    connect(view_selector, &QComboBox::currentIndexChanged, this, guard(&PDFLayoutTest::change_view_mode));
    connect(minus_button, &QPushButton::clicked, this, [this] { guard(&PDFLayoutTest::adjust_zoom)(-0.25); });
    connect(plus_button, &QPushButton::clicked, this, [this] { guard(&PDFLayoutTest::adjust_zoom)(0.25); });
    connect(prev_button, &QPushButton::clicked, this, [this] { guard(&PDFLayoutTest::change_page)(-1); });
    connect(next_button, &QPushButton::clicked, this, [this] { guard(&PDFLayoutTest::change_page)(1); });
    connect(find_button, &QPushButton::clicked, this, guard(&PDFLayoutTest::find_text));
    connect(find_next_button, &QPushButton::clicked, this, guard(&PDFLayoutTest::find_next));
    connect(find_input, &QLineEdit::returnPressed, this, guard(&PDFLayoutTest::find_next));
    connect(find_input, &QLineEdit::textChanged, this, guard(&PDFLayoutTest::clear_search));

    connect(page_view, &PDFPageLabel::pressed, this, guard(&PDFLayoutTest::text_mouse_press));
    connect(page_view, &PDFPageLabel::moved, this, guard(&PDFLayoutTest::text_mouse_move));
    connect(page_view, &PDFPageLabel::released, this, guard(&PDFLayoutTest::text_mouse_release));

    connect(add_text_button, &QPushButton::clicked, this, guard(&PDFLayoutTest::add_text));
    connect(delete_text_button, &QPushButton::clicked, this, guard(&PDFLayoutTest::delete_text));
    connect(text_size, &QSlider::valueChanged, this, guard(&PDFLayoutTest::change_text_size));
    connect(text_size, &QSlider::sliderPressed, this, guard(&PDFLayoutTest::begin_text_resize));
    connect(text_size, &QSlider::sliderReleased, this, guard(&PDFLayoutTest::end_text_resize));

    connect(clear_signature_button, &QPushButton::clicked, signature_canvas, &SignatureCanvas::clear);
    connect(add_signature_button, &QPushButton::clicked, this, guard(&PDFLayoutTest::draw_signature));
    connect(signature_size, &QSlider::valueChanged, this, guard(&PDFLayoutTest::change_signature_size));
    connect(signature_size, &QSlider::sliderPressed, this, guard(&PDFLayoutTest::begin_signature_resize));
    connect(signature_size, &QSlider::sliderReleased, this, guard(&PDFLayoutTest::end_signature_resize));
    connect(delete_signature_button, &QPushButton::clicked, this, guard(&PDFLayoutTest::delete_signature));
}

// A widget polished under a style sheet of its own, or of a widget around it,
// takes its family from where it was when polished, not from the window: each
// widget gets the interface family itself.
void PDFLayoutTest::set_interface_font()
{
    for (QWidget *widget : findChildren<QWidget *>())
        widget->setFont(interface_font(widget->font()));
}

// What assistive technology announces: the symbol buttons by what they do,
// every field, slider and the two drawing surfaces by their role, and the
// page area, a Tab stop (where the arrow keys move the selection), by its name. The page
// view's description follows the page shown (update_buttons).
void PDFLayoutTest::set_accessible_names()
{
    const std::pair<QWidget *, QString> names[] = {
        {open_button, tr("Open PDF")},
        {save_button, tr("Save PDF")},
        {print_button, tr("Print PDF")},
        {view_selector, tr("View mode")},
        {minus_button, tr("Zoom out")},
        {plus_button, tr("Zoom in")},
        {prev_button, tr("Previous page")},
        {next_button, tr("Next page")},
        {find_input, tr("Find text")},
        {find_button, tr("Find")},
        {find_next_button, tr("Next match")},
        {scroll, tr("Page area")},
        {page_view, tr("Page view")},
        {text_input, tr("Stamp text")},
        {text_size, tr("Text size")},
        {add_text_button, tr("Add Text")},
        {delete_text_button, tr("Delete Selected")},
        {signature_canvas, tr("Signature pad")},
        {clear_signature_button, tr("Clear signature pad")},
        {add_signature_button, tr("Add Signature")},
        {signature_size, tr("Signature size")},
        {delete_signature_button, tr("Delete Signature")},
    };
    for (const auto &[widget, name] : names)
        widget->setAccessibleName(name);
    // Qt on Linux announces a selector by its current entry; the description
    // says what it chooses.
    view_selector->setAccessibleDescription(tr("PDF viewing mode"));
    zoom_info->setAccessibleDescription(tr("Zoom"));
    page_info->setAccessibleDescription(tr("Page number"));
    find_status->setAccessibleDescription(tr("Search position"));
    find_input->setAccessibleDescription(tr("Text to search for in the document"));
    text_input->setAccessibleDescription(tr("Text of the next stamp"));
    text_size->setAccessibleDescription(tr("Font size of the selected or next text stamp, in points"));
    signature_size->setAccessibleDescription(tr("Height of the selected signature, in points"));
    signature_canvas->setAccessibleDescription(tr("Draw a signature with the mouse"));
    find_next_button->setAccessibleDescription(tr("Go to the next match"));
}

void PDFLayoutTest::update_buttons()
{
    const bool loaded = document != nullptr;
    const bool manual = view_mode == ViewMode::manual;
    find_input->setEnabled(loaded);
    find_button->setEnabled(loaded);
    find_next_button->setEnabled(loaded);
    add_signature_button->setEnabled(loaded);
    clear_signature_button->setEnabled(loaded);
    signature_size->setEnabled(loaded && selected_signature >= 0);
    delete_signature_button->setEnabled(loaded && selected_signature >= 0);
    add_text_button->setEnabled(loaded);
    delete_text_button->setEnabled(loaded && selected_text >= 0);
    view_selector->setEnabled(loaded);
    save_button->setEnabled(loaded);
    print_button->setEnabled(loaded);
    minus_button->setEnabled(loaded && (!manual || zoom > 0.25));
    plus_button->setEnabled(loaded && (!manual || zoom < 4.0));
    const int page_count = loaded ? document->page_count() : 0;
    prev_button->setEnabled(loaded && page_number > 0);
    next_button->setEnabled(loaded && page_number < page_count - 1);
    page_info->setText(loaded ? QStringLiteral("%1/%2").arg(page_number + 1).arg(page_count) : tr("No PDF"));
    // Runs at the end of every render, when the zoom label holds its scale.
    page_view->setAccessibleDescription(
        loaded ? tr("Page %1 of %2, %3").arg(page_number + 1).arg(page_count).arg(zoom_info->text())
               : tr("No document open"));
}
