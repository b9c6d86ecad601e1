// What both viewer benchmarks measure with: the thread's CPU time, and an
// application object that splits event processing by event type.
#pragma once

#include <QApplication>
#include <QEvent>
#include <ctime>
#include <map>
#include <string>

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
        m_bRecording = true;
    }
    std::map<int, double> StopRecording() {
        m_bRecording = false;
        return std::move(m_costs);
    }
    bool notify(QObject* pReceiver, QEvent* pEvent) override {
        if (!m_bRecording || m_nDepth > 0) return QApplication::notify(pReceiver, pEvent);
        const int nType = pEvent->type();
        ++m_nDepth;
        const double c0 = ThreadCpuMs();
        const bool bResult = QApplication::notify(pReceiver, pEvent);
        m_costs[nType] += ThreadCpuMs() - c0;
        --m_nDepth;
        return bResult;
    }

private:
    bool m_bRecording = false;
    int m_nDepth = 0;
    std::map<int, double> m_costs;
};

inline std::string EventName(int nType) {
    switch (nType) {
        case QEvent::Timer: return "Timer";
        case QEvent::UpdateRequest: return "UpdateRequest(paint)";
        case QEvent::Paint: return "Paint";
        case QEvent::LayoutRequest: return "LayoutRequest";
        case QEvent::MetaCall: return "MetaCall";
        case QEvent::DeferredDelete: return "DeferredDelete";
        case QEvent::UpdateLater: return "UpdateLater";
        case QEvent::Resize: return "Resize";
        case QEvent::Move: return "Move";
        case QEvent::Expose: return "Expose";
        default: return "type " + std::to_string(nType);
    }
}

}  // namespace benchsupport
