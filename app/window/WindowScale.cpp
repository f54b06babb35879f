/*
 * Scales the design's lengths by the font's cell height over its 13-pixel cell, raising the scale
 * where a needed size would not fit.
 */
#include "app/window/WindowScale.h"

#include <QFontMetrics>

#include <algorithm>
#include <cmath>

namespace WindowScale {

namespace {
constexpr double DesignFontHeight = 13.0;
}

double ofFont(const QFontMetrics &metrics)
{
    // A 26-pixel cell gives 2.0; an 11-pixel one stays at 1.0.
    return std::max(1.0, metrics.height() / DesignFontHeight);
}

int scaled(int length, double scale)
{
    return static_cast<int>(std::lround(length * scale));
}

double toHold(const QSize &needed, double scale)
{
    return std::max({scale, needed.width() / static_cast<double>(DesignWidth),
                     needed.height() / static_cast<double>(DesignHeight)});
}

QSize designSize(double scale)
{
    return {scaled(DesignWidth, scale), scaled(DesignHeight, scale)};
}

} // namespace WindowScale
