// Figure 4's producer: a process forked before the QApplication exists,
// writing stamped lines when told to, either through the channel library as
// a small C++ program would, or by hand from the layout docs/channel.md
// describes, as a producer in another language does (which does not wake
// the reader: it is polled for). The two sides talk over pipes.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace intake {

struct LatencyReply {
    std::int32_t nSent;
    std::int32_t nRetries;  // writes that found the ring full and were tried again
};

struct Producer {
    pid_t pid = -1;
    int fdCommand = -1;
    int fdReply = -1;
    int fdBaseline = -1;  // stamps written halfway between two lines

    // op: 'A' attach to strChannel (nArg 1: by the layout alone, without
    // the library), 'L' write nArg lines with random seed nSeed, 'D' detach,
    // 'Q' quit.
    bool Send(char op, int nArg = 0, std::uint32_t nSeed = 0,
              const std::string& strChannel = {}) const;
    // A reply within dMs, or false.
    bool Read(void* pBuf, size_t nLen, double dMs) const;
    // Quits and returns the exit status; killed if it does not end in 5 s.
    int Finish();
};

// Forks the producer. Call it before anything of Qt exists in this process.
Producer StartProducer();

}  // namespace intake
