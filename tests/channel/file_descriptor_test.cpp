// The descriptor owner: exactly one close, by whoever holds it last.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <ostream>
#include <utility>

#include "FileDescriptor.h"
#include "channel_support.h"

namespace chantest {
namespace {

using tellarc::CFileDescriptor;

// fcntl fails with EBADF for a number that is not open; errno is consulted only after a failure.
bool IsOpen(int fd) {
    return fcntl(fd, F_GETFD) != -1 || errno != EBADF;
}

int OpenNull() {
    return open("/dev/null", O_RDONLY | O_CLOEXEC);
}

// What happens to a descriptor `first` that an owner was given; `second`
// is another one the case may hand over. Both are open when it starts.
struct OwnerCase {
    const char* name;
    // Owners created inside are destroyed before run returns, so the expected states below include
    // what their destructors did.
    std::function<void(int first, int second)> run;
    bool bFirstOpen;   // afterwards
    bool bSecondOpen;  // afterwards
};

// GoogleTest finds this by argument lookup and prints the name instead of the raw bytes of the
// struct.
void PrintTo(const OwnerCase& c, std::ostream* os) {
    *os << c.name;
}

const OwnerCase kOwnerCases[] = {
    {"LeavingScopeCloses", [](int first, int) { const CFileDescriptor owner(first); }, false, true},
    {"MovingHandsOverAndClosesOnce",
     [](int first, int) {
         CFileDescriptor owner(first);
         // At the end both destructors run, and just one of them still has a descriptor to close.
         CFileDescriptor other(std::move(owner));
         EXPECT_FALSE(owner.IsOpen());  // a moved-from owner holds nothing
         EXPECT_EQ(other.Get(), first);
     },
     false, true},
    {"MoveAssigningClosesWhatWasHeld",
     [](int first, int second) {
         CFileDescriptor owner(first);
         CFileDescriptor other(second);
         owner = std::move(other);
         EXPECT_EQ(owner.Get(), second);
         EXPECT_TRUE(IsOpen(second));
         // Lets go of `second` before the destructor runs, so that it is still open afterwards as
         // the row expects.
         owner.Release();
     },
     false, true},
    {"ResetClosesWhatWasHeld",
     [](int first, int second) {
         CFileDescriptor owner(first);
         owner.Reset(second);
         EXPECT_FALSE(IsOpen(first));
         owner.Release();
     },
     false, true},
    {"ResetToTheSameDescriptorKeepsIt",
     [](int first, int) {
         CFileDescriptor owner(first);
         // Closing the old value first and then storing the same number would leave the owner with
         // a dead descriptor.
         owner.Reset(first);
         EXPECT_TRUE(IsOpen(first));
         owner.Release();
     },
     true, true},
    {"ReleaseHandsItBackOpen",
     [](int first, int) {
         CFileDescriptor owner(first);
         EXPECT_EQ(owner.Release(), first);
         EXPECT_FALSE(owner.IsOpen());
     },
     true, true},
    {"CloseSaysHowItWentAndLeavesNothing",
     [](int first, int) {
         CFileDescriptor owner(first);
         EXPECT_EQ(owner.Close(), 0);
         EXPECT_FALSE(owner.IsOpen());
         EXPECT_EQ(owner.Close(), 0) << "nothing held is nothing to close";
     },
     false, true},
};

class FileDescriptorOwner : public ::testing::TestWithParam<OwnerCase> {};

TEST_P(FileDescriptorOwner, ClosesExactlyWhatItHolds) {
    const int first = OpenNull();
    // Opened before the case runs, so it cannot be given the number that `first` frees, which
    // would make a closed `first` look open.
    const int second = OpenNull();
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    GetParam().run(first, second);
    EXPECT_EQ(IsOpen(first), GetParam().bFirstOpen);
    EXPECT_EQ(IsOpen(second), GetParam().bSecondOpen);
    // Closes what the case left open, so descriptors do not pile up over the rows.
    for (int fd : {first, second})
        if (IsOpen(fd)) close(fd);
}

// RowName turns the names into test names, so they must be unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Owners, FileDescriptorOwner, ::testing::ValuesIn(kOwnerCases), RowName());

TEST(FileDescriptor, NegativeValuesAreNone) {
    EXPECT_FALSE(CFileDescriptor().IsOpen());
    EXPECT_FALSE(CFileDescriptor(-5).IsOpen());
    // Any negative input is stored as -1, so -5 does not come back out.
    EXPECT_EQ(CFileDescriptor(-5).Get(), -1);
}

}  // namespace
}  // namespace chantest
