// The hostile-section tests rely on a stray copy faulting; these make sure the
// guard pages really surround the channel's own mapping.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ShareMem.h"
#include "channel_support.h"

namespace chantest {
namespace {

// Parses the process's own memory map to check that a stream's mapping has inaccessible neighbours
// with no gap between. The second test reads a byte beyond either end in a child process, so the
// fault ends only that child.
struct Region {
    unsigned long lo, hi;
    std::string perms, path;
};

std::vector<Region> Regions() {
    std::vector<Region> v;
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        Region r;
        // Swallows the '-' between the two addresses; offset, device and inode are parsed only to
        // reach the path.
        char dash;
        std::string offset, dev, inode;
        std::istringstream in(line);
        in >> std::hex >> r.lo >> dash >> r.hi >> r.perms >> offset >> dev >> inode;
        // An anonymous mapping has no path, so this read fails and path stays empty.
        std::getline(in >> std::ws, r.path);
        v.push_back(r);
    }
    return v;
}

TEST(GuardPages, ChannelMappingIsFlankedByInaccessiblePages) {
    ChannelName name;
    // kRingAOffset cancels out, leaving a section of 8192 bytes: whole pages, so no padding
    // separates data and guard.
    CShareMemStream stream(name.c_str(), 1, 4096, 4096 - kRingAOffset);
    ASSERT_TRUE(stream.IsValid());
    const auto regions = Regions();
    int nFound = 0;
    for (std::size_t i = 1; i + 1 < regions.size(); ++i) {
        if (regions[i].path.find(name.str()) == std::string::npos) continue;
        ++nFound;
        EXPECT_EQ(regions[i - 1].hi, regions[i].lo);
        EXPECT_EQ(regions[i - 1].perms, "---p");
        EXPECT_EQ(regions[i + 1].lo, regions[i].hi);
        EXPECT_EQ(regions[i + 1].perms, "---p");
    }
    // Without this count, a mapping that was never found would pass.
    EXPECT_EQ(nFound, 1);
}

TEST(GuardPages, TouchingJustPastASectionFaults) {
    ChannelName name;
    CShareMemStream stream(name.c_str(), 1, 4096, 4096 - kRingAOffset);
    ASSERT_TRUE(stream.IsValid());
    for (int nDelta : {-1, 8192}) {
        Child child([&](Link&) {
            RawSection raw(name);
            volatile unsigned char* p = raw.bytes() + nDelta;
            // Either value means the read got through, so both fail the check below.
            return *p == 0x55 ? 2 : 3;
        });
        // The sanitizer build reports the fault itself and exits with 1.
        const int nStatus = child.Wait();
        EXPECT_TRUE(nStatus == 128 + SIGSEGV ||
                    (nStatus == 1 && child.Stderr().find("SEGV") != std::string::npos))
            << "offset " << nDelta << ": status " << nStatus << "\n"
            << child.Stderr();
    }
}

}  // namespace
}  // namespace chantest
