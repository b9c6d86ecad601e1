// What both viewer benchmarks measure with: the thread's CPU time, and an
// application object that splits event processing by event type.
#pragma once

#include <QApplication>
#include <QEvent>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <map>
#include <string>
#include <vector>

namespace benchsupport {

// CPU time of the calling thread: what the work cost, whatever else runs.
inline double ThreadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// The application object, timing each top-level event while recording, so
// that the event processing after an append can be split by event type.
class TimedApplication : public QApplication {
public:
    TimedApplication(int& argc, char** argv) : QApplication(argc, argv) {}
    void StartRecording() {
        m_costs.clear();
        m_stalls.clear();
        m_bRecording = true;
    }
    // The longest single event of each type while recording (wall time), and
    // how many took longer than kStallMs: what kept the loop from the rest.
    static constexpr double kStallMs = 20.0;
    struct Stall {
        double dLongestMs = 0.0;
        int nOverStall = 0;
    };
    const std::map<int, Stall>& Stalls() const { return m_stalls; }
    std::map<int, double> StopRecording() {
        m_bRecording = false;
        return std::move(m_costs);
    }
    // While watching, remembers when the last event ended, except the events
    // of pIgnored (the watcher's own timer): the loop has been idle since.
    void StartWatchingActivity(const QObject* pIgnored) {
        m_pIgnored = pIgnored;
        m_tLastActivity = std::chrono::steady_clock::now();
        m_bWatching = true;
    }
    void StopWatchingActivity() { m_bWatching = false; }
    std::chrono::steady_clock::time_point LastActivity() const { return m_tLastActivity; }

    bool notify(QObject* pReceiver, QEvent* pEvent) override {
        if (m_bWatching && pReceiver != m_pIgnored) {
            const bool bResult = Deliver(pReceiver, pEvent);
            m_tLastActivity = std::chrono::steady_clock::now();
            return bResult;
        }
        return Deliver(pReceiver, pEvent);
    }

private:
    bool Deliver(QObject* pReceiver, QEvent* pEvent) {
        if (!m_bRecording || m_nDepth > 0) return QApplication::notify(pReceiver, pEvent);
        const int nType = pEvent->type();
        ++m_nDepth;
        const double c0 = ThreadCpuMs();
        const auto t0 = std::chrono::steady_clock::now();
        const bool bResult = QApplication::notify(pReceiver, pEvent);
        m_costs[nType] += ThreadCpuMs() - c0;
        const double dMs =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                .count();
        Stall& stall = m_stalls[nType];
        stall.dLongestMs = std::max(stall.dLongestMs, dMs);
        if (dMs > kStallMs) ++stall.nOverStall;
        --m_nDepth;
        return bResult;
    }

    bool m_bRecording = false;
    bool m_bWatching = false;
    const QObject* m_pIgnored = nullptr;
    std::chrono::steady_clock::time_point m_tLastActivity;
    int m_nDepth = 0;
    std::map<int, double> m_costs;
    std::map<int, Stall> m_stalls;
};

inline std::string EventName(int nType) {
    static const std::map<int, const char*> names = {
        {QEvent::Timer, "Timer"},
        {QEvent::UpdateRequest, "UpdateRequest(paint)"},
        {QEvent::Paint, "Paint"},
        {QEvent::LayoutRequest, "LayoutRequest"},
        {QEvent::MetaCall, "MetaCall"},
        {QEvent::DeferredDelete, "DeferredDelete"},
        {QEvent::UpdateLater, "UpdateLater"},
        {QEvent::Resize, "Resize"},
        {QEvent::Move, "Move"},
        {QEvent::Expose, "Expose"},
    };
    const auto it = names.find(nType);
    return it != names.end() ? it->second : "type " + std::to_string(nType);
}

// An endless stream of 80-byte lines: 79 printable characters and '\n',
// each line different from its neighbours.
class LineSource {
public:
    static constexpr int kLineBytes = 80;
    void Fill(char* pDst, int nLen) {
        for (int i = 0; i < nLen; ++i) {
            if (m_nPos == kLineBytes) MakeLine();
            pDst[i] = m_line[m_nPos++];
        }
    }

private:
    void MakeLine() {
        static const char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJ0123456789 ,.;:-=+()";
        constexpr int nAlphabet = static_cast<int>(sizeof kAlphabet - 1);
        std::snprintf(m_line, sizeof m_line, "%09llu ", static_cast<unsigned long long>(m_nLine));
        for (int j = 10; j < kLineBytes - 1; ++j)
            m_line[j] =
                kAlphabet[(m_nLine * 7 + static_cast<unsigned long long>(j) * 13 + m_nLine / 3) %
                          nAlphabet];
        m_line[kLineBytes - 1] = '\n';
        ++m_nLine;
        m_nPos = 0;
    }
    char m_line[kLineBytes + 1] = {};
    int m_nPos = kLineBytes;
    unsigned long long m_nLine = 0;
};

inline double Median(std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

// Nearest-rank percentile (p in 0..100) of a copy of the samples.
inline double Percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    const auto nRank = static_cast<size_t>(std::ceil(p / 100.0 * static_cast<double>(v.size())));
    return v[std::clamp<size_t>(nRank, 1, v.size()) - 1];
}

}  // namespace benchsupport
