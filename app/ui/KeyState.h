// The lock keys' state as the windowing system reports it (all off where it
// cannot tell, e.g. on the offscreen platform).
#pragma once

struct KeyLockState {
    bool bCaps = false;
    bool bNum = false;
    bool bScroll = false;
};

KeyLockState QueryKeyLockState();
