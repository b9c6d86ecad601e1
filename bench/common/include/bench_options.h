// The command line of a benchmark: flags ("--quick") and options with a
// value ("--runs 3"), taken in order, so that a later one overrides what an
// earlier one set. Numbers are read as atoi and atof read them; each
// program checks the values it got afterwards.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace benchsupport {

class OptionParser {
public:
    void Flag(const std::string& strName, std::function<void()> onSeen);
    void Flag(const std::string& strName, bool* pbSet);
    // onValue returns false for a value it refuses.
    void Value(const std::string& strName, std::function<bool(const char*)> onValue);
    void Value(const std::string& strName, int* pn);
    void Value(const std::string& strName, long long* pn);
    void Value(const std::string& strName, double* pd);
    void Value(const std::string& strName, std::string* pstr);

    // False at the first argument that is no option here, an option whose
    // value is missing, or a value refused.
    bool Parse(int argc, char** argv) const;

private:
    struct Option {
        std::string strName;
        bool bTakesValue;
        std::function<bool(const char*)> onSeen;
    };
    std::vector<Option> m_options;
};

}  // namespace benchsupport
