// How much text the document holds, and why: the limits that every way text
// comes in (received, opened, undone) keeps, so that the text can always be
// laid out and shown.
#pragma once

#include <QtGlobal>

class QFont;

namespace tellarc {

// The most characters the document holds; above it the oldest lines make
// room.
constexpr int kTextLimit = 0xFFFFFF;
// Removing lines from the front of a laid-out text costs about the same
// whether few or many go (the layout moves every line that stays), so room
// is made in steps of this share of the limit, not per append. A shown large
// text removes them once over the limit with its layout suspended, a few thousand
// lines per turn of the event loop, and is laid out again in the toolkit's
// steps once (CTellarcView): the fewer such rounds, the less layout.
constexpr int kTrimDivisor = 2;
// A shown large text that makes room in steps may go past a limit by this
// share until the steps begin (CReceivedTextPlacer::MakeRoom): more than the
// text that comes in before the next turn of the event loop.
constexpr int kTrimAheadDivisor = 16;
// A received line longer than this is broken into paragraphs of this length:
// laying out a paragraph costs time in its whole length, so an endless line
// would make every append slower than the one before.
constexpr int kMaxReceivedParagraph = 16 * 1024;
// The toolkit lays a text out in steps only while it is less than 2^23 pixels
// tall; past that a step never ends (and past 2^25 its fixed point positions
// overflow). A flood of short lines gets there long before the character
// limit, so the oldest lines also make room once the text would be taller
// than this, half that height: room for a zoom step, the last batch and a
// line that wraps.
constexpr qreal kMaxLayoutHeight = 4.0 * 1024 * 1024;

// The most lines the text may hold in font, so that it stays within
// kMaxLayoutHeight.
int LineLimitFor(const QFont& font);

}  // namespace tellarc
