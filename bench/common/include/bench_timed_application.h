// The application object of the viewer benchmarks. It can time each
// top-level event, so that the event processing after an append is split by
// event type and a late timer has a name, and it can tell when the event
// loop last had something to do.
#pragma once

#include <QApplication>
#include <chrono>
#include <map>
#include <string>

class QEvent;
class QObject;

namespace benchsupport {

class TimedApplication : public QApplication {
public:
    TimedApplication(int& argc, char** argv) : QApplication(argc, argv) {}

    void StartRecording();
    // Thread CPU time in ms per event type since StartRecording().
    std::map<int, double> StopRecording();

    // The longest single event of each type while recording (wall time), and
    // how many took longer than kStallMs: what kept the loop from the rest.
    static constexpr double kStallMs = 20.0;
    struct Stall {
        double dLongestMs = 0.0;
        int nOverStall = 0;
    };
    const std::map<int, Stall>& Stalls() const { return m_stalls; }

    // While watching, remembers when the last event ended, except the events
    // of pIgnored (the watcher's own timer): the loop has been idle since.
    void StartWatchingActivity(const QObject* pIgnored);
    void StopWatchingActivity() { m_bWatching = false; }
    std::chrono::steady_clock::time_point LastActivity() const { return m_tLastActivity; }

    bool notify(QObject* pReceiver, QEvent* pEvent) override;

private:
    bool Deliver(QObject* pReceiver, QEvent* pEvent);

    bool m_bRecording = false;
    bool m_bWatching = false;
    const QObject* m_pIgnored = nullptr;
    std::chrono::steady_clock::time_point m_tLastActivity;
    int m_nDepth = 0;
    std::map<int, double> m_costs;
    std::map<int, Stall> m_stalls;
};

// A readable name for the event types that matter to layout and painting.
std::string EventName(int nType);

}  // namespace benchsupport
