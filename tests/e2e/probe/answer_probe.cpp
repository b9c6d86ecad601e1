// Asks a program's event loop, again and again, for an answer that only that
// loop can give, and says how long the program went without answering.
//
//   tellarc-e2e-probe ping WINDOW [OPTIONS]
//   tellarc-e2e-probe selection NAME [OPTIONS]     NAME: CLIPBOARD, PRIMARY, ...
//
// ping: a _NET_WM_PING client message to WINDOW (an id as xdotool prints it),
// which the toolkit sends back to the root window from its event loop, as
// window managers use to tell "not responding". selection: a request to
// convert the selection NAME to TARGETS, stamped with a fresh server time,
// which the owner answers from its event loop; a request that nobody owns or
// the owner refuses is not an answer. The X server answers a window's name or
// geometry itself, even for a stopped program, so those would prove nothing.
//
// A request is sent, its answer awaited (however long it takes), then the
// next one goes after --interval ms. Output, one line each:
//   answer EPOCH_US ROUND_TRIP_US
//   refused EPOCH_US                  (selection: no owner, or not converted)
//   owner EPOCH_US WINDOW             (selection: whose window answers now)
//   summary answers=N refused=N worst_gap_ms=G worst_round_trip_ms=R
// EPOCH_US is the wall clock in microseconds, as bash's EPOCHREALTIME. The
// gap is the time between two answers; the start and the end count as
// answers, so a program that never answered, or froze at the end, shows.
// It runs until SIGTERM or SIGINT, or --seconds S, or --answers N, or the
// window is gone.
//
// Options: --interval MS (default 10), --seconds S, --answers N, --target ATOM
// (selection only; default TARGETS).
//
// With --answers 1 the probe is a barrier: X hands a client its events in
// the order the server made them, so the program answers only after it has
// handled every key and click sent before the request. The exit status is 0
// once N answers came, 1 when they did not (stopped, or out of time).
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

std::atomic<bool> g_stop{false};
void OnStopSignal(int) {
    g_stop = true;
}

bool g_windowGone = false;
int OnXError(Display*, XErrorEvent* pError) {
    if (pError->error_code == BadWindow) g_windowGone = true;
    return 0;
}

using Clock = std::chrono::steady_clock;

long long EpochUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}
double MsBetween(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

struct Options {
    enum class Mode { Ping, Selection } mode = Mode::Ping;
    Window window = None;
    std::string selection;
    std::string target = "TARGETS";
    int intervalMs = 10;
    double seconds = 0;  // 0: until a signal
    long answers = 0;    // 0: no limit
};

void Usage() {
    std::fprintf(stderr,
                 "usage: tellarc-e2e-probe ping WINDOW | selection NAME"
                 " [--interval MS] [--seconds S] [--answers N] [--target ATOM]\n");
}

bool ParseOptions(int argc, char** argv, Options& options) {
    if (argc < 3) return false;
    if (std::strcmp(argv[1], "ping") == 0) {
        options.mode = Options::Mode::Ping;
        char* pEnd = nullptr;
        options.window = std::strtoul(argv[2], &pEnd, 0);
        if (*pEnd != '\0' || options.window == None) return false;
    } else if (std::strcmp(argv[1], "selection") == 0) {
        options.mode = Options::Mode::Selection;
        options.selection = argv[2];
    } else {
        return false;
    }
    for (int i = 3; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--interval") == 0)
            options.intervalMs = std::max(0, std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--seconds") == 0)
            options.seconds = std::atof(argv[i + 1]);
        else if (std::strcmp(argv[i], "--answers") == 0)
            options.answers = std::max(0L, std::atol(argv[i + 1]));
        else if (std::strcmp(argv[i], "--target") == 0)
            options.target = argv[i + 1];
        else
            return false;
    }
    return (argc - 3) % 2 == 0;
}

class Probe {
public:
    Probe(Display* pDisplay, const Options& options)
        : m_pDisplay(pDisplay), m_options(options), m_root(DefaultRootWindow(pDisplay)) {
        // A window of our own: the selection is converted onto it, and its
        // property changes give us server time stamps.
        m_self = XCreateSimpleWindow(m_pDisplay, m_root, -10, -10, 1, 1, 0, 0, 0);
        XSelectInput(m_pDisplay, m_self, PropertyChangeMask);
        // The toolkit sends the ping back to the root window for the window
        // manager; any client may listen for it there.
        if (m_options.mode == Options::Mode::Ping)
            XSelectInput(m_pDisplay, m_root, StructureNotifyMask);
        m_atomPing = XInternAtom(m_pDisplay, "_NET_WM_PING", False);
        m_atomProtocols = XInternAtom(m_pDisplay, "WM_PROTOCOLS", False);
        m_atomStamp = XInternAtom(m_pDisplay, "_TELLARC_PROBE_STAMP", False);
        m_atomReply = XInternAtom(m_pDisplay, "_TELLARC_PROBE_REPLY", False);
        if (m_options.mode == Options::Mode::Selection) {
            m_atomSelection = XInternAtom(m_pDisplay, m_options.selection.c_str(), False);
            m_atomTarget = XInternAtom(m_pDisplay, m_options.target.c_str(), False);
        }
        XSync(m_pDisplay, False);
    }

    int Run() {
        const Clock::time_point start = Clock::now();
        m_lastAnswer = start;
        while (!Done(start)) {
            Ask();
            if (Done(start)) break;
            Pause(start);
        }
        Gap(Clock::now());  // a program still silent at the end counts
        std::printf("summary answers=%ld refused=%ld worst_gap_ms=%.1f worst_round_trip_ms=%.1f\n",
                    m_nAnswers, m_nRefused, m_worstGapMs, m_worstRoundTripMs);
        std::fflush(stdout);
        if (g_windowGone) return 3;
        return m_options.answers > 0 && m_nAnswers < m_options.answers ? 1 : 0;
    }

private:
    bool Done(Clock::time_point start) const {
        return g_stop || g_windowGone ||
               (m_options.answers > 0 && m_nAnswers >= m_options.answers) ||
               (m_options.seconds > 0 && MsBetween(start, Clock::now()) >= m_options.seconds * 1e3);
    }

    void Pause(Clock::time_point start) {
        const Clock::time_point until =
            Clock::now() + std::chrono::milliseconds(m_options.intervalMs);
        while (!Done(start) && Clock::now() < until)
            std::this_thread::sleep_for(
                std::min<Clock::duration>(until - Clock::now(), std::chrono::milliseconds(50)));
    }

    void Gap(Clock::time_point at) {
        m_worstGapMs = std::max(m_worstGapMs, MsBetween(m_lastAnswer, at));
        m_lastAnswer = at;
    }

    // A server time stamp from now: a selection request must not be older
    // than the owner's claim, which may be renewed at any moment (each copy).
    Time ServerTime() {
        XChangeProperty(m_pDisplay, m_self, m_atomStamp, XA_INTEGER, 32, PropModeAppend, nullptr,
                        0);
        XEvent event;
        XIfEvent(
            m_pDisplay, &event,
            [](Display*, XEvent* pEvent, XPointer pSelf) -> Bool {
                const auto* pProbe = reinterpret_cast<const Probe*>(pSelf);
                return pEvent->type == PropertyNotify &&
                       pEvent->xproperty.window == pProbe->m_self &&
                       pEvent->xproperty.atom == pProbe->m_atomStamp;
            },
            reinterpret_cast<XPointer>(this));
        return event.xproperty.time;
    }

    void Ask() {
        const Time stamp = ServerTime();
        ++m_nSequence;
        if (m_options.mode == Options::Mode::Ping) {
            XEvent event{};
            event.xclient.type = ClientMessage;
            event.xclient.window = m_options.window;
            event.xclient.message_type = m_atomProtocols;
            event.xclient.format = 32;
            event.xclient.data.l[0] = static_cast<long>(m_atomPing);
            event.xclient.data.l[1] = static_cast<long>(stamp);
            event.xclient.data.l[2] = static_cast<long>(m_options.window);
            // The reply is the same event, so this tells ours from a
            // neighbour probe's.
            event.xclient.data.l[3] = static_cast<long>(m_self);
            event.xclient.data.l[4] = m_nSequence;
            XSendEvent(m_pDisplay, m_options.window, False, NoEventMask, &event);
        } else {
            const Window owner = XGetSelectionOwner(m_pDisplay, m_atomSelection);
            if (owner != m_owner) {
                m_owner = owner;
                std::printf("owner %lld 0x%lx\n", EpochUs(), owner);
            }
            if (owner == None) {
                Refused();
                return;
            }
            XConvertSelection(m_pDisplay, m_atomSelection, m_atomTarget, m_atomReply, m_self,
                              stamp);
        }
        const Clock::time_point sent = Clock::now();
        XFlush(m_pDisplay);
        bool bAnswered = false;
        while (!WaitForAnswer(bAnswered)) {
            if (g_stop || g_windowGone) return;
        }
        const Clock::time_point answered = Clock::now();
        if (!bAnswered) {
            Refused();
            return;
        }
        ++m_nAnswers;
        const double roundTripMs = MsBetween(sent, answered);
        m_worstRoundTripMs = std::max(m_worstRoundTripMs, roundTripMs);
        Gap(answered);
        std::printf("answer %lld %lld\n", EpochUs(), static_cast<long long>(roundTripMs * 1e3));
        std::fflush(stdout);
    }

    void Refused() {
        ++m_nRefused;
        std::printf("refused %lld\n", EpochUs());
        std::fflush(stdout);
    }

    // Reads what the server sent, waiting at most a tenth of a second so a
    // stop signal is seen; true once the request was settled, with bAnswered
    // saying whether the program answered it.
    bool WaitForAnswer(bool& bAnswered) {
        if (XPending(m_pDisplay) == 0) {
            pollfd fd{ConnectionNumber(m_pDisplay), POLLIN, 0};
            poll(&fd, 1, 100);
            if (XPending(m_pDisplay) == 0) {
                XSync(m_pDisplay, False);  // a BadWindow from the send shows now
                return false;
            }
        }
        while (XPending(m_pDisplay) > 0) {
            XEvent event;
            XNextEvent(m_pDisplay, &event);
            if (m_options.mode == Options::Mode::Ping && event.type == ClientMessage &&
                event.xclient.message_type == m_atomProtocols &&
                static_cast<Atom>(event.xclient.data.l[0]) == m_atomPing &&
                static_cast<Window>(event.xclient.data.l[3]) == m_self &&
                event.xclient.data.l[4] == m_nSequence) {
                bAnswered = true;
                return true;
            }
            if (m_options.mode == Options::Mode::Selection && event.type == SelectionNotify &&
                event.xselection.requestor == m_self) {
                bAnswered = event.xselection.property != None;
                if (bAnswered) XDeleteProperty(m_pDisplay, m_self, event.xselection.property);
                return true;
            }
        }
        return false;
    }

    Display* m_pDisplay;
    Options m_options;
    Window m_root;
    Window m_self = None;
    Window m_owner = None;
    Atom m_atomPing = None, m_atomProtocols = None, m_atomStamp = None, m_atomReply = None;
    Atom m_atomSelection = None, m_atomTarget = None;
    long m_nSequence = 0;
    long m_nAnswers = 0;
    long m_nRefused = 0;
    double m_worstGapMs = 0;
    double m_worstRoundTripMs = 0;
    Clock::time_point m_lastAnswer;
};

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        Usage();
        return 2;
    }
    Display* pDisplay = XOpenDisplay(nullptr);
    if (pDisplay == nullptr) {
        std::fprintf(stderr, "tellarc-e2e-probe: cannot open the display '%s'\n",
                     std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "");
        return 2;
    }
    XSetErrorHandler(OnXError);
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    const int rc = Probe(pDisplay, options).Run();
    if (g_windowGone) std::fprintf(stderr, "tellarc-e2e-probe: the window is gone\n");
    XCloseDisplay(pDisplay);
    return rc;
}
