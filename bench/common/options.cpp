/*
 * Turns each flag and option into the same kind of record, a name with a callback on its text, and
 * runs those callbacks while walking the command line. The typed overloads only wrap a pointer to
 * the caller's variable, so that variable must still exist when Parse runs.
 */
#include <cstdlib>
#include <utility>

#include "bench_options.h"

namespace benchsupport {

void OptionParser::Flag(const std::string& strName, std::function<void()> onSeen) {
    m_options.push_back({strName, false, [onSeen = std::move(onSeen)](const char*) {
                             onSeen();
                             return true;
                         }});
}

void OptionParser::Flag(const std::string& strName, bool* pbSet) {
    Flag(strName, [pbSet] { *pbSet = true; });
}

void OptionParser::Value(const std::string& strName, std::function<bool(const char*)> onValue) {
    m_options.push_back({strName, true, std::move(onValue)});
}

void OptionParser::Value(const std::string& strName, int* pn) {
    Value(strName, [pn](const char* psz) {
        *pn = std::atoi(psz);
        return true;
    });
}

void OptionParser::Value(const std::string& strName, long long* pn) {
    Value(strName, [pn](const char* psz) {
        *pn = std::atoll(psz);
        return true;
    });
}

void OptionParser::Value(const std::string& strName, double* pd) {
    Value(strName, [pd](const char* psz) {
        *pd = std::atof(psz);
        return true;
    });
}

void OptionParser::Value(const std::string& strName, std::string* pstr) {
    Value(strName, [pstr](const char* psz) {
        *pstr = psz;
        return true;
    });
}

bool OptionParser::Parse(int argc, char** argv) const {
    for (int i = 1; i < argc; ++i) {
        const Option* pFound = nullptr;
        // The search goes on after a match, so of two options registered under one name the later
        // wins.
        for (const Option& option : m_options)
            if (option.strName == argv[i]) pFound = &option;
        if (pFound == nullptr) return false;
        if (!pFound->bTakesValue) {
            pFound->onSeen(nullptr);
            continue;
        }
        // The next argument is taken as the value whatever it looks like: "--runs --quick" hands
        // "--quick" to --runs. Options before a failing one have already taken effect.
        if (i + 1 >= argc || !pFound->onSeen(argv[++i])) return false;
    }
    return true;
}

}  // namespace benchsupport
