/*
 * Wraps Qt's event delivery to measure it. Each event enters through notify, which notes when it
 * ended while watching is on, and goes on to Deliver, which adds up its cost by type while
 * recording is on. The two modes are independent, and both keep plain members without locks, so
 * they suit events handled on one thread.
 */
#include "bench_timed_application.h"

#include <QEvent>
#include <algorithm>

#include "bench_clock.h"

namespace benchsupport {

void TimedApplication::StartRecording() {
    m_costs.clear();
    m_stalls.clear();
    m_bRecording = true;
}

std::map<int, double> TimedApplication::StopRecording() {
    m_bRecording = false;
    // The costs are moved out to the caller, while the stalls stay readable until the next
    // StartRecording clears them.
    return std::move(m_costs);
}

void TimedApplication::StartWatchingActivity(const QObject* pIgnored) {
    m_pIgnored = pIgnored;
    m_tLastActivity = std::chrono::steady_clock::now();
    m_bWatching = true;
}

bool TimedApplication::notify(QObject* pReceiver, QEvent* pEvent) {
    if (m_bWatching && pReceiver != m_pIgnored) {
        const bool bResult = Deliver(pReceiver, pEvent);
        m_tLastActivity = std::chrono::steady_clock::now();
        return bResult;
    }
    return Deliver(pReceiver, pEvent);
}

// Only the outermost event is timed: a nested one is part of its cost.
bool TimedApplication::Deliver(QObject* pReceiver, QEvent* pEvent) {
    if (!m_bRecording || m_nDepth > 0) return QApplication::notify(pReceiver, pEvent);
    const int nType = pEvent->type();
    // While this is above 0, events sent from inside the handler pass through untimed; their cost
    // would otherwise be counted twice.
    ++m_nDepth;
    const double c0 = ThreadCpuMs();
    const auto t0 = std::chrono::steady_clock::now();
    const bool bResult = QApplication::notify(pReceiver, pEvent);
    m_costs[nType] += ThreadCpuMs() - c0;
    const double dMs = MsSince(t0, std::chrono::steady_clock::now());
    Stall& stall = m_stalls[nType];
    stall.dLongestMs = std::max(stall.dLongestMs, dMs);
    // An event of exactly 20 ms is not counted.
    if (dMs > kStallMs) ++stall.nOverStall;
    --m_nDepth;
    return bResult;
}

std::string EventName(int nType) {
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
    // A type outside the table, such as 1000, reads "type 1000".
    return it != names.end() ? it->second : "type " + std::to_string(nType);
}

}  // namespace benchsupport
