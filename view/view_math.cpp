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
    // value × 100 = product + error exactly. The product is the double nearest
    // to the true value, so only a product that is itself a tie can round the
    // wrong way; the sign of the error then says on which side of the tie the
    // true value lies (2.675 is stored just below 2.675: 267.5 − tiny → 267).
    const double product = value * 100.0;
    const double error = std::fma(value, 100.0, -product);
    double hundredths = std::nearbyint(product);
    if (std::fabs(product - hundredths) == 0.5 && error != 0.0)
        hundredths = error > 0 ? std::ceil(product) : std::floor(product);
    return hundredths / 100.0;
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
