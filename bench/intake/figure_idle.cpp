// Figure 6: the real viewer binary left idle, offscreen and on the X
// server when there is one, with nobody attached, and offscreen with a
// quiet tellarc-send attached: wake-ups per second and CPU, against an idle
// tellarc-cat measured at the same time. Measured from 11 s after the start,
// once the caret has stopped blinking (the window stops it after 10 s).
#include <dirent.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench_process.h"
#include "intake_bench.h"

namespace intake {

using benchsupport::Child;
using benchsupport::EnvironmentWith;
using benchsupport::MsSince;

namespace {

// The window stops the caret's blink after 10 s of no input.
constexpr double kStartUpSeconds = 11.0;

struct ProcSample {
    long long nCpuTicks = 0;
    std::map<std::string, long long> threads;  // "tid name" -> its switches
    bool bOk = false;
};

ProcSample ReadProc(pid_t pid) {
    ProcSample sample;
    const std::string strProc = "/proc/" + std::to_string(pid);
    DIR* pDir = opendir((strProc + "/task").c_str());
    if (pDir == nullptr) return sample;
    while (dirent* pEntry = readdir(pDir)) {
        if (pEntry->d_name[0] == '.') continue;
        std::FILE* pFile =
            std::fopen((strProc + "/task/" + pEntry->d_name + "/status").c_str(), "r");
        if (pFile == nullptr) continue;
        char line[256];
        long long n = 0;
        long long nThread = 0;
        std::string strThread = pEntry->d_name;
        while (std::fgets(line, sizeof line, pFile) != nullptr) {
            if (std::strncmp(line, "Name:", 5) == 0) {
                strThread += " ";
                strThread += line + 5 + std::strspn(line + 5, " \t");
                strThread.erase(strThread.find_last_not_of(" \t\n") + 1);
            }
            if (std::sscanf(line, "voluntary_ctxt_switches: %lld", &n) == 1 ||
                std::sscanf(line, "nonvoluntary_ctxt_switches: %lld", &n) == 1)
                nThread += n;
        }
        sample.threads[strThread] = nThread;
        std::fclose(pFile);
    }
    closedir(pDir);
    std::FILE* pStat = std::fopen((strProc + "/stat").c_str(), "r");
    if (pStat == nullptr) return sample;
    char buffer[1024] = {};
    const size_t nRead = std::fread(buffer, 1, sizeof buffer - 1, pStat);
    std::fclose(pStat);
    buffer[nRead] = '\0';
    // The name may hold spaces and parentheses: fields count from the last ')'.
    const char* p = std::strrchr(buffer, ')');
    if (p == nullptr) return sample;
    unsigned long long utime = 0, stime = 0;
    if (std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime,
                    &stime) != 2)
        return sample;
    sample.nCpuTicks = static_cast<long long>(utime + stime);
    sample.bOk = true;
    return sample;
}

}  // namespace

void Bench::Figure6() {
    const bool bX = std::getenv("DISPLAY") != nullptr && *std::getenv("DISPLAY") != '\0';
    std::printf(
        "\n6. The real viewer (%s) idle for %.0f s after %.0f s of start-up%s; and offscreen "
        "with a quiet tellarc-send attached\n",
        TELLARC_VIEWER_PATH, opt.dIdleSeconds, kStartUpSeconds,
        bX ? ", offscreen and on the X server" : ", offscreen (DISPLAY is not set)");
    QTemporaryDir state;
    QTemporaryDir config;
    const std::map<std::string, std::string> dirs = {
        {"XDG_STATE_HOME", state.path().toStdString()},
        {"XDG_CONFIG_HOME", config.path().toStdString()}};
    struct Watched {
        std::string strName;
        Child child;
        ProcSample before;
    };
    std::vector<std::unique_ptr<Watched>> watched;
    auto start = [&](const std::string& strName, std::vector<std::string> args,
                     const std::vector<std::string>& env) {
        auto p = std::make_unique<Watched>();
        p->strName = strName;
        if (p->child.Start(args, nullptr, &env)) watched.push_back(std::move(p));
    };
    auto withPlatform = dirs;
    withPlatform["QT_QPA_PLATFORM"] = "offscreen";
    start("offscreen", {TELLARC_VIEWER_PATH, "--channel", Channel("idle")},
          EnvironmentWith(withPlatform));
    if (bX)
        start("X server", {TELLARC_VIEWER_PATH, "--channel", Channel("idlex")},
              EnvironmentWith(dirs, {"QT_QPA_PLATFORM"}));
    // A producer of ours attached and quiet: a command that prints nothing.
    const std::string strSent = Channel("idlesend");
    start("with tellarc-send", {TELLARC_VIEWER_PATH, "--channel", strSent},
          EnvironmentWith(withPlatform));
    start("tellarc-send", {TELLARC_SEND_PATH, "--channel", strSent, "--", "sleep", "100000"},
          EnvironmentWith(dirs));
    // The baseline: a reader that polls the channel, on a channel of its own.
    start("tellarc-cat", {TELLARC_CAT_PATH, "--channel", Channel("idlecat")},
          EnvironmentWith(dirs));
    usleep(static_cast<useconds_t>(kStartUpSeconds * 1e6));
    for (auto& p : watched) p->before = ReadProc(p->child.Pid());
    const auto t0 = Clock::now();
    usleep(static_cast<useconds_t>(opt.dIdleSeconds * 1e6));
    const double dSeconds = MsSince(t0, Clock::now()) / 1000.0;
    const double dTicks = static_cast<double>(sysconf(_SC_CLK_TCK));
    std::map<std::string, std::pair<double, double>> rates;  // wake-ups/s, CPU %
    for (auto& p : watched) {
        const ProcSample after = ReadProc(p->child.Pid());
        if (p->child.Ended() || !after.bOk || !p->before.bOk) {
            std::printf("      %s ended early (status %d)\n", p->strName.c_str(),
                        p->child.Status());
            rates[p->strName] = {kNaN, kNaN};
            continue;
        }
        // Which threads wake, for whoever has to make it quieter. A thread
        // that ended meanwhile (a thread pool's, say) takes its count with
        // it: the process's total is summed over the threads, each ended one
        // counted as the one wake-up of its end.
        std::string strThreads;
        long long nWakeUps = 0;
        for (const auto& [strThread, nAfter] : after.threads) {
            const auto it = p->before.threads.find(strThread);
            const long long nBefore = it != p->before.threads.end() ? it->second : 0;
            if (nAfter == nBefore) continue;
            nWakeUps += nAfter - nBefore;
            char buffer[96];
            std::snprintf(buffer, sizeof buffer, " %s %.2f/s;", strThread.c_str(),
                          static_cast<double>(nAfter - nBefore) / dSeconds);
            strThreads += buffer;
        }
        for (const auto& [strThread, nBefore] : p->before.threads) {
            if (after.threads.count(strThread) != 0) continue;
            ++nWakeUps;
            strThreads += " " + strThread + " ended;";
        }
        std::printf("      %s, wake-ups by thread:%s\n", p->strName.c_str(),
                    strThreads.empty() ? " none" : strThreads.c_str());
        rates[p->strName] = {
            static_cast<double>(nWakeUps) / dSeconds,
            static_cast<double>(after.nCpuTicks - p->before.nCpuTicks) / dTicks / dSeconds * 100.0};
    }
    for (auto& p : watched) {
        p->child.Stop(10'000);
        if (p->strName != "tellarc-cat" && p->strName != "tellarc-send")
            std::printf("      %s viewer ended with status %d after SIGTERM\n", p->strName.c_str(),
                        p->child.Status());
    }
    const auto base =
        rates.count("tellarc-cat") ? rates["tellarc-cat"] : std::pair<double, double>{kNaN, kNaN};
    const std::string strBaseline = "(tellarc-cat idle, a polling reader)";
    for (const char* pszName : {"offscreen", "X server"}) {
        if (rates.count(pszName) == 0) continue;
        results.Add({"6", std::string("idle wake-ups, ") + pszName, "/s", rates[pszName].first,
                     base.first, strBaseline, Goal::AtMost, 1});
        results.Add({"6", std::string("idle CPU, ") + pszName, "%", rates[pszName].second,
                     base.second, strBaseline, Goal::AtMost, 0.1});
    }
    if (rates.count("with tellarc-send") != 0) {
        results.Add({"6", "idle wake-ups, tellarc-send attached", "/s",
                     rates["with tellarc-send"].first, base.first, strBaseline, Goal::AtMost, 5});
        results.Add({"6", "idle CPU, tellarc-send attached", "%", rates["with tellarc-send"].second,
                     base.second, strBaseline, Goal::AtMost, 0.5});
    }
}

}  // namespace intake
