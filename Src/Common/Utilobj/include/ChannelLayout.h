// The channel's fixed numbers: what producers in any language address
// directly, and the defaults every program of ours starts from. Everything
// that needs one of these values takes it from here rather than retyping it.
#pragma once

#include <string_view>

namespace tellarc::channel {

// The name every program uses unless told otherwise.
inline constexpr const char* kDefaultName = "RozarEver";

// Each ring's data size when our side creates the section; an existing section
// keeps the sizes its creator chose.
inline constexpr int kDefaultRingSize = 8192;

// Section layout, in bytes from the start of the section.
inline constexpr int kHeaderSize = 20;    // five 32-bit fields
inline constexpr int kHeaderAOffset = 0;  // header A: the creator's side
// The reader's "I nap" word, in bytes that were zero and unused before it:
// 1 while the reader naps or is about to, and a producer that sees it after
// a write clears it with write(2), which ends the nap. Optional for
// producers (docs/channel.md, "Waking the reader").
inline constexpr int kWakeWordOffset = 20;
inline constexpr int kRingAOffset = 40;     // ring A's data, written by header A's holder
inline constexpr int kHeaderBOffset = 400;  // header B, inside ring A when ring A is large
// Ring A must reach past header B, so both rings together need at least this.
inline constexpr int kMinRingBytes = kHeaderBOffset + kHeaderSize - kRingAOffset;

// The largest section anyone attaches to, headers and both rings included
// (64 MiB). A creator may choose ring sizes freely, but a reader maps the
// whole section and a ring's unread bytes may be asked for at once, so a
// larger section is refused rather than trusted.
inline constexpr int kMaxSectionSize = 64 * 1024 * 1024;

// The name goes to the system as given (on POSIX, shm_open). What it would
// refuse anyway is refused up front, so that a typo is reported instead of
// silently never receiving: empty, a '/' past the leading ones, too long.
constexpr bool IsValidName(std::string_view name) {
    while (!name.empty() && name.front() == '/') name.remove_prefix(1);
    return !name.empty() && name.size() < 250 && name.find('/') == std::string_view::npos &&
           name != "." && name != "..";
}

}  // namespace tellarc::channel
