#include "view/view_math.h"

#include <algorithm>
#include <cmath>

long long round_half_even(double value)
{
    // The default floating-point rounding mode rounds ties to even.
    return std::llrint(value);
}

double round_to_hundredths(double value)
{
    // A double times 100 needs at most 60 significant bits, so the product is
    // exact in x87 extended precision and the tie test sees the true value.
    const long double hundredths = std::nearbyintl(static_cast<long double>(value) * 100.0L);
    return static_cast<double>(hundredths) / 100.0;
}

QString percent_text(double scale)
{
    return QString::number(round_half_even(scale * 100.0)) + QLatin1Char('%');
}

double fit_page_scale(double pw, double ph, int vw, int vh)
{
    const double aw = std::max(1, vw - 4);
    const double ah = std::max(1, vh - 4);
    return std::min(aw / pw, ah / ph);
}

double fit_width_scale(double pw, double ph, int vw, int vh, int scroll_bar_width)
{
    const double aw = std::max(1, vw - 4);
    const double ah = std::max(1, vh - 4);
    const double scale = aw / pw;
    if (ph * scale > ah)
        return (aw - scroll_bar_width) / pw;
    return scale;
}

double clamp_fit_scale(double scale)
{
    return std::max(0.1, std::min(scale, 4.0));
}

double zoom_step(double base, double delta)
{
    return round_to_hundredths(std::max(0.25, std::min(4.0, base + delta)));
}

QRect highlight_rect(const QRectF &rect, double scale)
{
    return QRect(int(round_half_even(rect.left() * scale)), int(round_half_even(rect.top() * scale)),
                 int(std::max(1LL, round_half_even(rect.width() * scale))),
                 int(std::max(1LL, round_half_even(rect.height() * scale))));
}
