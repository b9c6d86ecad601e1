// Every program of ours calls this first thing in main(), before it opens
// anything. A program started with standard input, output or error closed
// would otherwise hand that number to the next file it opens: the channel's
// section would become "standard output", and text meant for the terminal
// would be written over the section's headers.
#pragma once

namespace tellarc::channel {

// Opens /dev/null onto each of descriptors 0, 1 and 2 that is closed.
// Returns false when one of them could not be opened.
bool EnsureStandardDescriptors();

}  // namespace tellarc::channel
