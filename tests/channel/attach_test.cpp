// Which header an attaching process takes, and when it is turned away. Every
// side is a separate process driven step by step; after each step the headers
// are checked in the section itself.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "ShareMem.h"
#include "channel_support.h"

namespace chantest {
namespace {

using Held = RemoteStream::Attach;

using Role = RemoteStream::Role;
using Turn = RemoteStream::Turn;

enum class Act {
    Attach,
    Detach,
    Kill,
    ClearOwner,
    PlainOwner,
    KeepSectionAlive,
    Write,
    WriteOutOfTurn,
    BeginTurn,
    EndTurn,
    LayoutOnlyHoldsB,
};

struct Step {
    Act act;
    int who = 0;
    Held expect = Held::HeaderA;  // for Attach
    bool bAccepted = true;        // for Write
    Role role = Role::Either;     // for Attach
    Turn turn = Turn::Taken;      // for BeginTurn
    bool bPlain = false;          // for Attach: the identifier goes in without the lock's mark
};

Step Attach(int who, Held expect) {
    return {Act::Attach, who, expect};
}
Step AttachAs(int who, Role role, Held expect) {
    return {Act::Attach, who, expect, true, role};
}
// The header was freed by clearing its owner while its former holder, still
// running, keeps its lock: the new holder cannot take the lock, so it stores
// its identifier as it is.
Step AttachWithoutLock(int who, Held expect) {
    Step step{Act::Attach, who, expect};
    step.bPlain = true;
    return step;
}
Step Busy(int who) {
    return {Act::Attach, who, Held::Busy};
}
Step BusyAs(int who, Role role) {
    return {Act::Attach, who, Held::Busy, true, role};
}
// Stores the side's identifier as it is, without the mark of a holder that
// keeps its lock: what a producer that follows the layout alone stores.
Step PlainOwner(int who) {
    return {Act::PlainOwner, who};
}
Step BeginTurn(int who, Turn turn) {
    return {Act::BeginTurn, who, Held::HeaderB, true, Role::TurnWriter, turn};
}
Step EndTurn(int who) {
    return {Act::EndTurn, who};
}
Step WriteOutOfTurn(int who) {
    return {Act::WriteOutOfTurn, who};
}
// The test process itself writes an owner into header B, taking no lock.
Step LayoutOnlyHoldsB() {
    return {Act::LayoutOnlyHoldsB};
}
Step Detach(int who) {
    return {Act::Detach, who};
}
Step Kill(int who) {
    return {Act::Kill, who};
}
Step ClearOwner(int who) {
    return {Act::ClearOwner, who};
}
Step KeepSectionAlive() {
    return {Act::KeepSectionAlive};
}
Step Write(int who, bool bAccepted) {
    return {Act::Write, who, Held::HeaderA, bAccepted};
}

constexpr std::array<int, 4> kIds = {0x1001, 0x1002, 0x1003, 0x1004};

struct AttachScript {
    const char* name;
    std::vector<Step> steps;
    std::array<int, 4> ids = kIds;
};

void PrintTo(const AttachScript& c, std::ostream* os) {
    *os << c.name;
}

const Held A = Held::HeaderA;
const Held B = Held::HeaderB;

const AttachScript kScripts[] = {
    {"FirstTakesAAndSecondTakesB", {Attach(0, A), Attach(1, B)}},
    {"FreedAGoesToTheNextAttacher", {Attach(0, A), Attach(1, B), Detach(0), Attach(2, A)}},
    {"FreedBGoesToTheNextAttacher", {Attach(0, A), Attach(1, B), Detach(1), Attach(2, B)}},
    {"BothFreeInALiveSectionGivesB",
     {Attach(0, A), Attach(1, B), KeepSectionAlive(), Detach(0), Detach(1), Attach(2, B)}},
    {"AfterEveryoneLeftTheNextStartsOverWithA",
     {Attach(0, A), Attach(1, B), Detach(0), Detach(1), Attach(2, A), Attach(3, B)}},
    {"ClearedAGoesToTheNextAttacher",
     {Attach(0, A), Attach(1, B), Write(1, true), ClearOwner(0), Write(1, false),
      AttachWithoutLock(2, A), Write(1, true)}},
    {"ClearedBGoesToTheNextAttacher",
     {Attach(0, A), Attach(1, B), Write(0, true), ClearOwner(1), Write(0, false),
      AttachWithoutLock(2, B), Write(0, true)}},
    {"BothHeldIsBusy", {Attach(0, A), Attach(1, B), Busy(2)}},
    // A holder that keeps its header's lock loses the header with its
    // process; one that stored a plain identifier keeps it for good.
    {"KilledHolderOfBIsTakenOver", {Attach(0, A), Attach(1, B), Kill(1), Attach(2, B)}},
    {"KilledHolderOfAIsTakenOver", {Attach(0, A), Attach(1, B), Kill(0), Attach(2, A)}},
    {"KilledHoldersOfBothAreTakenOver",
     {Attach(0, A), Attach(1, B), KeepSectionAlive(), Kill(0), Kill(1), Attach(2, B),
      Attach(3, A)}},
    {"KilledHolderWithAPlainIdentifierStillHoldsIt",
     {Attach(0, A), Attach(1, B), PlainOwner(1), Kill(1), Busy(2)}},
    // The viewer's side: header A whenever it is free.
    {"ReaderTakesAWhenBothAreFree",
     {Attach(0, A), Attach(1, B), KeepSectionAlive(), Detach(0), Detach(1),
      AttachAs(2, Role::Reader, A)}},
    {"ReaderTakesBFromAProducerWithoutLockOnA",
     {Attach(0, A), PlainOwner(0), AttachAs(1, Role::Reader, B)}},
    {"SecondReaderIsBusyRatherThanTakeTheProducersSide",
     {AttachAs(0, Role::Reader, A), BusyAs(1, Role::Reader),
      AttachAs(2, Role::TurnWriter, Held::NoHeader), BeginTurn(2, Turn::Taken), Write(2, true)}},
    {"ReaderIsBusyWhenBothAreHeld", {Attach(0, A), Attach(1, B), BusyAs(2, Role::Reader)}},
    // Producers that take header B only for a turn.
    {"TurnWritersTakeBOneAfterTheOther",
     {AttachAs(0, Role::Reader, A), AttachAs(1, Role::TurnWriter, Held::NoHeader),
      AttachAs(2, Role::TurnWriter, Held::NoHeader), BeginTurn(1, Turn::Taken), Write(1, true),
      WriteOutOfTurn(2), EndTurn(1), WriteOutOfTurn(1), BeginTurn(2, Turn::Taken), Write(2, true),
      EndTurn(2)}},
    {"TurnWriterWhoDiedInItsTurnIsTakenOver",
     {AttachAs(0, Role::Reader, A), AttachAs(1, Role::TurnWriter, Held::NoHeader),
      BeginTurn(1, Turn::Taken), Kill(1), AttachAs(2, Role::TurnWriter, Held::NoHeader),
      BeginTurn(2, Turn::Taken), Write(2, true)}},
    {"LayoutOnlyHolderOfBMakesTurnsBusy",
     {AttachAs(0, Role::Reader, A), AttachAs(1, Role::TurnWriter, Held::NoHeader),
      LayoutOnlyHoldsB(), BeginTurn(1, Turn::Busy), WriteOutOfTurn(1)}},
    {"ProducerWithTheOldRuleTakesBBetweenTurns",
     {AttachAs(0, Role::Reader, A), AttachAs(1, Role::TurnWriter, Held::NoHeader),
      BeginTurn(1, Turn::Taken), EndTurn(1), Attach(2, B), Write(2, true)}},
    {"ProducerWithTheOldRuleIsBusyDuringATurn",
     {AttachAs(0, Role::Reader, A), AttachAs(1, Role::TurnWriter, Held::NoHeader),
      BeginTurn(1, Turn::Taken), Busy(2)}},
    {"ReaderTakesOverAKilledReaderWhileATurnWriterStays",
     {AttachAs(0, Role::Reader, A), AttachAs(1, Role::TurnWriter, Held::NoHeader), Kill(0),
      AttachAs(2, Role::Reader, A), BeginTurn(1, Turn::Taken), Write(1, true)}},
    {"CreatorWithIdZeroStillHoldsA", {Attach(0, A), Attach(1, B), Busy(2)}, {0, 0x1002, 0x1003}},
    {"SecondWithIdZeroStillHoldsB", {Attach(0, A), Attach(1, B), Busy(2)}, {0x1001, 0, 0x1003}},
    {"BusyAttacherLeavesTheNextFreeHeaderAlone",
     {Attach(0, A), Attach(1, B), Busy(2), Detach(0), Attach(3, A)}},
    // Busy is an answer, not the end of the attacher: it tries again later.
    {"BusyAttacherGetsAHeaderOnceOneIsFree",
     {Attach(0, A), Attach(1, B), Busy(2), Detach(1), Attach(2, B), Write(2, true)}},
    {"BusyReaderGetsAOnceTheOtherReaderLeaves",
     {AttachAs(0, Role::Reader, A), BusyAs(1, Role::Reader), Detach(0),
      AttachAs(1, Role::Reader, A)}},
};

class AttachRules : public ::testing::TestWithParam<AttachScript> {
protected:
    // What a header's owner field must read while `who` holds it.
    int StoredId(int who) const { return CShareMemStream::StoredOwner(GetParam().ids[who]); }

    static SHAREMEM_HEADER& HeaderOf(RawSection& raw, Held h) { return h == A ? raw.A() : raw.B(); }

    ChannelName m_name;
};

TEST_P(AttachRules, FollowTheScript) {
    std::vector<std::unique_ptr<RemoteStream>> sides;
    for (int id : GetParam().ids)
        sides.push_back(
            std::make_unique<RemoteStream>(m_name, id, kDefaultRingSize, kDefaultRingSize));
    std::array<Held, 4> held{};
    std::unique_ptr<SectionUser> pKeeper;

    int nStep = 0;
    for (const Step& step : GetParam().steps) {
        SCOPED_TRACE("step " + std::to_string(++nStep) + ", side " + std::to_string(step.who));
        RemoteStream& side = *sides[static_cast<std::size_t>(step.who)];
        switch (step.act) {
            case Act::Attach: {
                if (step.expect != Held::Busy) {
                    held[static_cast<std::size_t>(step.who)] = side.DoAttach(step.role);
                    ASSERT_EQ(held[static_cast<std::size_t>(step.who)], step.expect);
                    if (step.expect == Held::NoHeader) break;
                    RawSection raw(m_name);
                    ASSERT_TRUE(raw.ok());
                    EXPECT_EQ(LoadField(HeaderOf(raw, step.expect).nOwner),
                              step.bPlain ? GetParam().ids[static_cast<std::size_t>(step.who)]
                                          : StoredId(step.who));
                    break;
                }
                // Busy: the attacher is told so and goes on, the library
                // says nothing itself (what to tell the user is the
                // program's), and every byte of the section is as it was.
                RawSection raw(m_name);
                ASSERT_TRUE(raw.ok());
                const auto before = raw.Snapshot();
                ASSERT_EQ(side.DoAttach(step.role), Held::Busy);
                EXPECT_EQ(side.process().TryWait(), std::nullopt) << "the attacher ended";
                EXPECT_EQ(side.process().Stderr(), "");
                EXPECT_EQ(raw.Snapshot(), before);
                break;
            }
            case Act::Detach: {
                side.Detach();
                RawSection raw(m_name);
                if (raw.ok()) {
                    EXPECT_EQ(
                        LoadField(HeaderOf(raw, held[static_cast<std::size_t>(step.who)]).nOwner),
                        0);
                }
                break;
            }
            case Act::Kill: {
                // A killed side frees nothing itself: whatever it held still
                // reads as held until someone takes it over.
                RawSection raw(m_name);
                ASSERT_TRUE(raw.ok());
                const auto before = raw.Snapshot();
                ASSERT_EQ(side.Kill(), kKilledStatus);
                EXPECT_EQ(raw.Snapshot(), before);
                break;
            }
            case Act::PlainOwner: {
                side.SetOwnerId(GetParam().ids[static_cast<std::size_t>(step.who)]);
                RawSection raw(m_name);
                ASSERT_TRUE(raw.ok());
                EXPECT_EQ(LoadField(HeaderOf(raw, held[static_cast<std::size_t>(step.who)]).nOwner),
                          GetParam().ids[static_cast<std::size_t>(step.who)]);
                break;
            }
            case Act::BeginTurn: {
                ASSERT_EQ(side.BeginTurn(), step.turn);
                RawSection raw(m_name);
                ASSERT_TRUE(raw.ok());
                if (step.turn == Turn::Taken) {
                    held[static_cast<std::size_t>(step.who)] = B;
                    EXPECT_EQ(LoadField(raw.B().nOwner), StoredId(step.who));
                }
                break;
            }
            case Act::EndTurn: {
                side.EndTurn();
                RawSection raw(m_name);
                ASSERT_TRUE(raw.ok());
                EXPECT_EQ(LoadField(raw.B().nOwner), 0);
                break;
            }
            case Act::WriteOutOfTurn:
                EXPECT_EQ(side.PeerAttached(), true);
                EXPECT_EQ(side.Write("x"), false);
                break;
            case Act::LayoutOnlyHoldsB: {
                RawSection raw(m_name);
                ASSERT_TRUE(raw.ok());
                StoreField(raw.B().nOwner, 0x2222);
                break;
            }
            case Act::ClearOwner: {
                side.SetOwnerId(0);
                EXPECT_EQ(side.PeerAttached(), true);
                RawSection raw(m_name);
                ASSERT_TRUE(raw.ok());
                EXPECT_EQ(LoadField(HeaderOf(raw, held[static_cast<std::size_t>(step.who)]).nOwner),
                          0);
                break;
            }
            case Act::KeepSectionAlive:
                pKeeper = std::make_unique<SectionUser>(m_name);
                ASSERT_TRUE(pKeeper->ok());
                break;
            case Act::Write:
                EXPECT_EQ(side.PeerAttached(), step.bAccepted);
                EXPECT_EQ(side.Write("x"), step.bAccepted);
                break;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Scripts, AttachRules, ::testing::ValuesIn(kScripts), RowName());

// Attachers that all start at once are still served one at a time: one
// creates the section and holds A, one holds B, every other is turned away,
// and the two holders are connected to each other.
TEST(SimultaneousAttach, OneCreatorOneSecondAndTheRestBusy) {
    constexpr int kRounds = 10;
    constexpr int kSides = 6;
    for (int nRound = 0; nRound < kRounds; ++nRound) {
        SCOPED_TRACE("round " + std::to_string(nRound));
        ChannelName name;
        std::vector<std::unique_ptr<RemoteStream>> sides;
        for (int i = 0; i < kSides; ++i)
            sides.push_back(std::make_unique<RemoteStream>(name, 0x1001 + i, kDefaultRingSize,
                                                           kDefaultRingSize));
        for (auto& pSide : sides) pSide->PostAttach();
        RemoteStream* pHolderA = nullptr;
        RemoteStream* pHolderB = nullptr;
        int nBusy = 0;
        for (auto& pSide : sides) {
            switch (pSide->AwaitAttach()) {
                case Held::HeaderA:
                    EXPECT_EQ(pHolderA, nullptr) << "two sides hold A";
                    pHolderA = pSide.get();
                    break;
                case Held::HeaderB:
                    EXPECT_EQ(pHolderB, nullptr) << "two sides hold B";
                    pHolderB = pSide.get();
                    break;
                case Held::Busy:
                    ++nBusy;
                    break;
                case Held::Invalid:
                case Held::NoHeader:
                case Held::ProcessEnded:
                    ADD_FAILURE() << "an attacher got an invalid stream, no header, or ended";
                    break;
            }
        }
        EXPECT_EQ(nBusy, kSides - 2);
        ASSERT_NE(pHolderA, nullptr);
        ASSERT_NE(pHolderB, nullptr);
        EXPECT_TRUE(pHolderA->Write("to B"));
        EXPECT_EQ(pHolderB->Read(), "to B");
    }
}

bool HasOpen(pid_t pid, const std::string& strName) {
    std::error_code ec;
    for (const auto& entry :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        const auto target = std::filesystem::read_symlink(entry.path(), ec);
        if (!ec && target.string().find(strName) != std::string::npos) return true;
    }
    return false;
}

// A newcomer that opened the section just before its last user removed the
// name must not settle in the nameless file, where nobody would find it. The
// last user's detach is played out step by step: the newcomer is held at the
// attach lock while the last user dies and the name is removed.
TEST(SimultaneousAttach, NewcomerMeetingTheLastLeaverStaysReachable) {
    ChannelName name;
    RemoteStream leaving(name, 0x1001, kDefaultRingSize, kDefaultRingSize);
    RemoteStream arriving(name, 0x1002, kDefaultRingSize, kDefaultRingSize);
    ASSERT_EQ(leaving.DoAttach(), A);
    const int fdLock = open(name.Path().c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fdLock, 0);
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 1;
    ASSERT_EQ(fcntl(fdLock, F_OFD_SETLKW, &fl), 0);

    arriving.PostAttach();
    while (!HasOpen(arriving.process().pid(), name.str())) {
        ASSERT_FALSE(arriving.process().TryWait()) << arriving.process().Stderr();
        usleep(1000);
    }
    ASSERT_EQ(leaving.Kill(), kKilledStatus);
    ASSERT_EQ(shm_unlink(name.c_str()), 0);
    close(fdLock);

    EXPECT_EQ(arriving.AwaitAttach(), A);
    EXPECT_TRUE(name.Exists());
    RemoteStream later(name, 0x1003, kDefaultRingSize, kDefaultRingSize);
    EXPECT_EQ(later.DoAttach(), B);
    EXPECT_TRUE(later.Write("hello"));
    EXPECT_EQ(arriving.Read(), "hello");
}

// A program may keep a turned-away stream while it tells the user (a message
// box left open): from the moment the attach returns, it must hold nothing
// that another attacher or a detaching side would wait for.
std::string g_strBusyName;
int g_fdBusyProbe = -1;

bool MapsSection() {
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);)
        if (line.find(g_strBusyName) != std::string::npos) return true;
    return false;
}

bool HasSectionOpen() {
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        const auto target = std::filesystem::read_symlink(entry.path(), ec);
        if (!ec && target.string().find(g_strBusyName) != std::string::npos &&
            std::stoi(entry.path().filename().string()) != g_fdBusyProbe)
            return true;
    }
    return false;
}

TEST(BusyAttach, ReturnsHoldingNothing) {
    ChannelName name;
    RemoteStream creator(name, 0x1001, kDefaultRingSize, kDefaultRingSize);
    RemoteStream second(name, 0x1002, kDefaultRingSize, kDefaultRingSize);
    ASSERT_EQ(creator.DoAttach(), A);
    ASSERT_EQ(second.DoAttach(), B);
    Child third([&](Link&) {
        g_strBusyName = name.str();
        g_fdBusyProbe = open(name.Path().c_str(), O_RDONLY | O_CLOEXEC);
        const CShareMemStream stream(name.c_str(), 0x1003, kDefaultRingSize, kDefaultRingSize);
        std::fprintf(stderr, "%s %s %s %s\n", ByteLocked(g_fdBusyProbe, 0) ? "locked" : "unlocked",
                     MapsSection() ? "mapped" : "unmapped", HasSectionOpen() ? "open" : "closed",
                     stream.GetFailure() == CShareMemStream::Failure::Busy ? "busy" : "not busy");
        return stream.IsValid() ? 3 : 0;
    });
    EXPECT_EQ(third.Wait(), 0);
    EXPECT_EQ(third.Stderr(), "unlocked unmapped closed busy\n");
}

// What a program tells of a busy channel, where it says why in a line.
TEST(BusyAttach, IsDescribedAsBusy) {
    EXPECT_EQ(CShareMemStream::DescribeFailure("Mine", CShareMemStream::Failure::Busy),
              "cannot open channel Mine: it is busy (both of its headers are held)");
}

// The creator's sizes are the section's; a later attacher's are ignored.
// Ring A (1000) is larger than 360, so header B lies inside it: the bytes the
// creator writes there must reach the second side, and header B must read
// back whole once they are consumed.
TEST(AttachSizes, SecondAttacherUsesTheCreatorsSizes) {
    ChannelName name;
    RemoteStream creator(name, 0x1001, 1000, 3000);
    RemoteStream second(name, 0x1002, 5000, 7000);
    ASSERT_EQ(creator.DoAttach(), A);
    ASSERT_EQ(second.DoAttach(), B);
    EXPECT_EQ(name.FileSize(), kRingAOffset + 1000 + 3000);
    RawSection raw(name);
    ASSERT_TRUE(raw.ok());
    EXPECT_EQ(raw.ImageA(),
              (HeaderImage{CShareMemStream::StoredOwner(0x1001), 1000, kRingAOffset, 0, 0}));
    EXPECT_EQ(raw.ImageB(),
              (HeaderImage{CShareMemStream::StoredOwner(0x1002), 3000, kRingAOffset + 1000, 0, 0}));
    EXPECT_EQ(creator.WriteSpace(), 999);
    EXPECT_EQ(second.WriteSpace(), 2999);

    std::string strToSecond(999, '\0'), strToCreator(2999, '\0');
    ByteSequence seq(7);
    seq.Fill(reinterpret_cast<unsigned char*>(strToSecond.data()), strToSecond.size());
    seq.Fill(reinterpret_cast<unsigned char*>(strToCreator.data()), strToCreator.size());
    ASSERT_TRUE(creator.Write(strToSecond));
    EXPECT_EQ(second.ReadCount(), 999);
    EXPECT_EQ(second.Read(), strToSecond);
    EXPECT_EQ(raw.ImageB(),
              (HeaderImage{CShareMemStream::StoredOwner(0x1002), 3000, kRingAOffset + 1000, 0, 0}));
    ASSERT_TRUE(second.Write(strToCreator));
    EXPECT_EQ(creator.ReadCount(), 2999);
    EXPECT_EQ(creator.Read(), strToCreator);
    EXPECT_EQ(second.WriteSpace(), 2999);
    EXPECT_EQ(raw.ImageB(), (HeaderImage{CShareMemStream::StoredOwner(0x1002), 3000,
                                         kRingAOffset + 1000, 2999, 2999}));
}

// With the viewer's sizes header B lies at ring A offsets 360..379. Traffic in
// both directions: the creator reads ring B, then writes ring A across header
// B; the second side reads that and puts its header back. Ring B's read
// position is the creator's, and must not go back to an older value.
TEST(HeaderBInsideRingA, ConsumingRingADoesNotRewindRingBsReadPosition) {
    ChannelName name;
    RemoteStream creator(name, 0x1001, kDefaultRingSize, kDefaultRingSize);
    RemoteStream second(name, 0x1002, kDefaultRingSize, kDefaultRingSize);
    ASSERT_EQ(creator.DoAttach(), A);
    ASSERT_EQ(second.DoAttach(), B);
    ASSERT_TRUE(second.Write("hello"));
    ASSERT_EQ(creator.Read(), "hello");
    const std::string strAcrossHeaderB(400, 'z');
    ASSERT_TRUE(creator.Write(strAcrossHeaderB));
    ASSERT_EQ(second.Read(), strAcrossHeaderB);

    EXPECT_EQ(creator.ReadCount(), 0);
    EXPECT_EQ(creator.Read(), "");
    EXPECT_EQ(second.WriteSpace(), kDefaultRingSize - 1);
    RawSection raw(name);
    ASSERT_TRUE(raw.ok());
    EXPECT_EQ(raw.ImageB(), (HeaderImage{CShareMemStream::StoredOwner(0x1002), kDefaultRingSize,
                                         kRingAOffset + kDefaultRingSize, 5, 5}));
}

// A producer that follows the layout alone made the section with the
// viewer's sizes and holds header A without a lock, so the reader holds header
// B, whose bytes are ring A's 360..379. Text the producer wrote over them and
// nobody has read yet belongs to the text: a reader that leaves (or dies)
// does not write over it, the next reader is not turned away by the text
// standing where header B's owner is, and it reads every byte as written.
struct UnreadTextCase {
    const char* name;
    bool bKill;  // the first reader is killed instead of detaching
};

void PrintTo(const UnreadTextCase& c, std::ostream* os) {
    *os << c.name;
}

class UnreadTextOverHeaderB : public ::testing::TestWithParam<UnreadTextCase> {};

TEST_P(UnreadTextOverHeaderB, ReachesTheNextReaderWhole) {
    ChannelName name;
    CShareMemStream producer(name.c_str(), 0x2222, kDefaultRingSize, kDefaultRingSize);
    ASSERT_TRUE(producer.IsValid());
    producer.SetOwnerId(0x2222);  // as a producer without locks stores it
    std::string strText;
    for (int i = 0; i < 400; ++i) strText += static_cast<char>('a' + i % 26);
    {
        RemoteStream first(name, 0x1001, kDefaultRingSize, kDefaultRingSize);
        ASSERT_EQ(first.DoAttach(Role::Reader), B);
        ASSERT_EQ(producer.Write(strText.data(), static_cast<int>(strText.size())), TRUE);
        if (GetParam().bKill)
            first.Kill();
        else
            first.Detach();
    }
    RawSection raw(name);
    ASSERT_TRUE(raw.ok());
    EXPECT_EQ(std::string(reinterpret_cast<char*>(raw.bytes()) + kRingAOffset, strText.size()),
              strText);

    RemoteStream next(name, 0x1002, kDefaultRingSize, kDefaultRingSize);
    ASSERT_EQ(next.DoAttach(Role::Reader), B);
    EXPECT_EQ(next.Read(), strText);
    // Read, the text gives header B back to its holder.
    EXPECT_EQ(raw.ImageB(), (HeaderImage{CShareMemStream::StoredOwner(0x1002), kDefaultRingSize,
                                         kRingAOffset + kDefaultRingSize, 0, 0}));
    EXPECT_EQ(producer.Write("more", 4), TRUE);
    EXPECT_EQ(next.Read(), "more");
}

const UnreadTextCase kUnreadTextCases[] = {
    {"ReaderDetaches", false},
    {"ReaderIsKilled", true},
};
INSTANTIATE_TEST_SUITE_P(LayoutOnlyCreator, UnreadTextOverHeaderB,
                         ::testing::ValuesIn(kUnreadTextCases), RowName());

// Header B's holder writes ring B's write position into header B, which then
// is ring A text not read yet: it waits (no room) until it has read it. Zero
// bytes there read as valid positions, so only the rule keeps them whole.
TEST(HeaderBInsideRingA, HolderOfBWritesNothingOverUnreadText) {
    ChannelName name;
    RemoteStream creator(name, 0x1001, kDefaultRingSize, kDefaultRingSize);
    RemoteStream second(name, 0x1002, kDefaultRingSize, kDefaultRingSize);
    ASSERT_EQ(creator.DoAttach(), A);
    ASSERT_EQ(second.DoAttach(), B);
    const std::string strAcrossHeaderB =
        std::string(360, 'z') + std::string(kHeaderSize, '\0') + std::string(20, 'z');
    ASSERT_TRUE(creator.Write(strAcrossHeaderB));
    EXPECT_EQ(second.WriteSpace(), 0);
    EXPECT_FALSE(second.Write("x"));
    ASSERT_EQ(second.Read(), strAcrossHeaderB);
    EXPECT_EQ(second.WriteSpace(), kDefaultRingSize - 1);
    EXPECT_TRUE(second.Write("x"));
    EXPECT_EQ(creator.Read(), "x");
}

}  // namespace
}  // namespace chantest

namespace chantest {
namespace {

bool Readable(int fd, int nTimeoutMs) {
    pollfd pfd{fd, POLLIN, 0};
    return poll(&pfd, 1, nTimeoutMs) == 1 && (pfd.revents & POLLIN) != 0;
}

// A reader that polls can sleep long between looks and still hear of a
// producer at once: opening the section, as every attach does, makes the
// watch readable; a look that finds nothing does not.
TEST(AttachWatch, AProducerOpeningTheSectionMakesTheWatchReadable) {
    ChannelName name;
    CShareMemStream reader(name.c_str(), 0x1001, kDefaultRingSize, kDefaultRingSize);
    ASSERT_TRUE(reader.IsValid());
    const tellarc::CFileDescriptor watch = reader.OpenAttachWatch();
    ASSERT_TRUE(watch.IsOpen());
    const int fd = watch.Get();
    EXPECT_FALSE(Readable(fd, 0));
    EXPECT_EQ(reader.GetReadCount(), 0);
    EXPECT_FALSE(Readable(fd, 0)) << "the reader's own looks are not opens";

    RemoteStream producer(name, 0x1002, kDefaultRingSize, kDefaultRingSize);
    ASSERT_EQ(producer.DoAttach(), Held::HeaderB);
    EXPECT_TRUE(Readable(fd, 5000)) << "the producer's attach was not seen";
    CShareMemStream::DrainAttachWatch(fd);
    EXPECT_FALSE(Readable(fd, 0)) << "drained";

    CShareMemStream invalid(nullptr, 0x1003, kDefaultRingSize, kDefaultRingSize);
    EXPECT_FALSE(invalid.OpenAttachWatch().IsOpen());
}

}  // namespace
}  // namespace chantest
