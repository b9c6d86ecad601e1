#include "TextLimits.h"

#include <QFontMetricsF>
#include <algorithm>

namespace tellarc {

int LineLimitFor(const QFont& font) {
    // A line is at least as tall as the font's line spacing; a pixel more
    // covers rounding in the layout.
    const qreal nLineHeight = std::max<qreal>(1.0, QFontMetricsF(font).lineSpacing() + 1.0);
    return static_cast<int>(kMaxLayoutHeight / nLineHeight);
}

}  // namespace tellarc
