// How a long load tells how far it has come, and learns that the user wants
// it stopped.
#pragma once

#include <QtGlobal>

namespace tellarc {

class ILoadProgress {
public:
    virtual ~ILoadProgress() = default;
    // Called often during the load; false once the user has cancelled it.
    virtual bool Advance(qint64 nDone, qint64 nTotal) = 0;
};

}  // namespace tellarc
