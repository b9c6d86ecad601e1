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
    // once PartialDue() has passed, or at the end of an input.
    bool HasPartial() const { return m_pending.size() > m_nReady; }
    Clock::time_point PartialDue() const { return m_partialSince + kPartialWait; }
    void Release() { m_nReady = m_pending.size(); }

    static constexpr auto kPartialWait = std::chrono::milliseconds(100);

private:
    std::string m_label;
    std::size_t m_nMaxPartial;
    std::string m_pending;
    std::size_t m_nReady = 0;
    bool m_bAtLineStart = true;
    Clock::time_point m_partialSince{};
};

}  // namespace tellarc::tools
