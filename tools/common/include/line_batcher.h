// Cuts a producer's output into whole lines, so that a producer sharing the
// channel hands over complete lines in each turn and lines from different
// producers arrive whole, one after the other.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace tellarc::tools {

class CLineBatcher {
public:
    using Clock = std::chrono::steady_clock;

    // strLabel goes in front of every line, followed by a space, as
    // "[LABEL] "; empty for none. A line that grows past nMaxPartial bytes
    // without ending is let go in pieces: it could never fit a ring whole.
    CLineBatcher(const std::string& strLabel, std::size_t nMaxPartial);

    void Add(const void* pBytes, std::size_t nLen, Clock::time_point now = Clock::now());
    // What may be sent now: every whole line, and whatever partial line was
    // let go. The caller sends it and then consumes what it sent.
    std::string_view Ready() const { return {m_pending.data(), m_nReady}; }
    void Consume(std::size_t nLen);

    // A line that has not ended for a while still has to be seen (a prompt,
    // a progress line): Release lets the partial line go; the caller calls it
    // once PartialDue() has passed. An escape sequence still unfinished at
    // its end stays behind until it is complete: the viewer would otherwise
    // read whatever another producer sends next as the rest of it. While
    // only such a sequence is held, PartialDue() is never.
    bool HasPartial() const { return m_pending.size() > m_nReady; }
    Clock::time_point PartialDue() const;
    void Release();
    // The end of the input: everything goes, except an escape sequence that
    // is still unfinished, which can never be completed and is dropped.
    void Finish();

    // What was consumed last stopped partway through a line: the line is
    // open on the viewer's side, and anything another producer sends now
    // would join it.
    bool LineOpen() const { return m_bLineOpen; }
    // Ends the open line where the input stands, as a line break in the
    // input would: Ready() then ends with that line break, and the rest of
    // the line goes on as a new line, behind the label again. Call it with
    // nothing ready, once the line has been open too long.
    void BreakLine(Clock::time_point now = Clock::now());

    static constexpr auto kPartialWait = std::chrono::milliseconds(100);
    // A "sequence" longer than this is not held back: the viewer gives up
    // on one this long too, and shows what follows.
    static constexpr std::size_t kLongestHeldSequence = 4096;

private:
    // Where an escape sequence starts that is unfinished at the end of the
    // pending bytes, scanning from nFrom (where no sequence is under way);
    // npos when there is none.
    std::size_t UnfinishedSequenceStart(std::size_t nFrom) const;
    // nPos, or the start of its line when only the label, not yet let go,
    // comes before it there: a label alone says nothing.
    std::size_t WithBareLabel(std::size_t nPos) const;

    std::string m_label;
    std::size_t m_nMaxPartial;
    std::string m_pending;
    std::size_t m_nReady = 0;
    bool m_bAtLineStart = true;
    bool m_bLineOpen = false;
    bool m_bHoldingSequence = false;
    Clock::time_point m_partialSince{};
};

}  // namespace tellarc::tools
