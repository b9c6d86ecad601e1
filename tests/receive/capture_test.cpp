// The capture on disk without a window: what goes into the files, how a run
// moves on to its next file, what pruning removes and what it never touches,
// and failures that stop the capture without taking anything else down.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "CaptureFile.h"

namespace {

using namespace std::string_literals;
using tellarc::CCaptureFile;

const QDateTime kStarted(QDate(2026, 12, 15), QTime(15, 30, 0));
constexpr qint64 kPid = 4242;

QByteArray ReadAll(const QString& strPath) {
    QFile file(strPath);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// The capture files of a folder in the order a run writes them.
QStringList CaptureFiles(const QString& strFolder) {
    QStringList names;
    for (const QString& strName : QDir(strFolder).entryList(QDir::Files, QDir::Name))
        if (CCaptureFile::IsCaptureName(strName)) names << strName;
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
        return a.size() != b.size() ? a.size() < b.size() : a < b;  // "-10" after "-9"
    });
    return names;
}

QByteArray AllCaptured(const QString& strFolder) {
    QByteArray all;
    for (const QString& strName : CaptureFiles(strFolder))
        all += ReadAll(QDir(strFolder).filePath(strName));
    return all;
}

class CaptureTest : public ::testing::Test {
protected:
    CCaptureFile::Settings Settings(qint64 nFileLimit = CCaptureFile::kDefaultFileLimit,
                                    qint64 nTotalLimit = CCaptureFile::kDefaultTotalLimit) const {
        CCaptureFile::Settings settings;
        settings.strFolder = Folder();
        settings.nFileLimit = nFileLimit;
        settings.nTotalLimit = nTotalLimit;
        settings.strSourceCodeset = "UTF-8";
        // Every case but those about who writes runs on the writer thread,
        // which each one waits for (a Flush, or the end of the capture).
        settings.writer = CCaptureFile::Writer::OwnThread;
        return settings;
    }
    QString Folder() const { return m_dir.filePath(QStringLiteral("state/tellarc")); }
    static void Append(CCaptureFile& capture, const std::string& bytes) {
        capture.Append(bytes.data(), static_cast<int>(bytes.size()));
    }

    QTemporaryDir m_dir;
};

// ---- what goes into the file -------------------------------------------------------

struct ContentCase {
    const char* pszName;
    const char* pszCodeset;
    std::vector<std::string> batches;
    QByteArray expected;  // UTF-8
};

void PrintTo(const ContentCase& row, std::ostream* os) {
    *os << row.pszName;
}

// Lines of this many bytes in all, the last one ended.
constexpr qsizetype kLarge = CCaptureFile::kWriteAt + 3;
std::string Filled(qsizetype nLen, char c) {
    std::string bytes(static_cast<size_t>(nLen), c);
    for (size_t i = 99; i < bytes.size(); i += 100) bytes[i] = '\n';
    bytes.back() = '\n';
    return bytes;
}

class CaptureContent : public CaptureTest, public ::testing::WithParamInterface<ContentCase> {};

TEST_P(CaptureContent, IsTheTextInUtf8WithoutNuls) {
    const ContentCase& c = GetParam();
    if (!QStringDecoder(c.pszCodeset).isValid()) GTEST_SKIP() << "no decoder for " << c.pszCodeset;
    CCaptureFile::Settings settings = Settings();
    settings.strSourceCodeset = c.pszCodeset;
    {
        CCaptureFile capture(settings, kStarted, kPid);
        EXPECT_EQ(capture.CopiesBytes(), CCaptureFile::IsUtf8Compatible(c.pszCodeset));
        for (const std::string& batch : c.batches) Append(capture, batch);
    }
    EXPECT_EQ(AllCaptured(Folder()), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Capture, CaptureContent,
    ::testing::Values(
        ContentCase{"Plain", "UTF-8", {"one\n", "two\n"}, "one\ntwo\n"},
        ContentCase{"NulsLeftOut", "UTF-8", {"a\0b"s, "\0\0"s, "\0c\0\n"s}, "abc\n"},
        // Copied as it came: a character split between reads is whole again.
        ContentCase{"Utf8SplitCharacter", "UTF-8", {"caf\xc3", "\xa9\n"}, "caf\xc3\xa9\n"},
        ContentCase{"AsciiLocaleCopies", "ANSI_X3.4-1968", {"\xc3\xa9\0"s}, "\xc3\xa9"},
        ContentCase{"Latin1Converted", "ISO-8859-1", {"caf\xe9\0!\n"s}, "caf\xc3\xa9!\n"},
        ContentCase{
            "EucJpSplitCharacterConverted", "EUC-JP", {"\xa4", "\0\xa2\n"s}, "\xe3\x81\x82\n"},
        // Reads as large as a write go to the file as they come, after
        // what waits; with a NUL, or to be converted, they are gathered.
        ContentCase{"LargeReadsAfterWhatWaits",
                    "UTF-8",
                    {"first\n", Filled(kLarge, 'a'), "caf\xc3", "\xa9" + Filled(kLarge, 'b'), "!"},
                    QByteArray::fromStdString("first\n" + Filled(kLarge, 'a') + "caf\xc3\xa9" +
                                              Filled(kLarge, 'b') + "!")},
        ContentCase{"ALargeReadWithANul",
                    "UTF-8",
                    {Filled(kLarge, 'a') + "\0"s + Filled(kLarge, 'b')},
                    QByteArray::fromStdString(Filled(kLarge, 'a') + Filled(kLarge, 'b'))},
        ContentCase{"ALargeReadConverted",
                    "ISO-8859-1",
                    {"\xe9" + Filled(kLarge, 'a')},
                    QByteArray::fromStdString("\xc3\xa9" + Filled(kLarge, 'a'))}),
    [](const auto& row) { return row.param.pszName; });

TEST_F(CaptureTest, NamedAfterTheStartForTheUserAloneInAFolderMadeForTheUserAlone) {
    {
        CCaptureFile capture(Settings(), kStarted, kPid);
        EXPECT_FALSE(QFileInfo::exists(Folder())) << "nothing is made before text arrives";
        Append(capture, "x");
        capture.Flush();
        EXPECT_EQ(capture.GetCurrentPath(),
                  QDir(Folder()).filePath("capture-20261215-153000-4242.txt"));
    }
    struct stat st {};
    ASSERT_EQ(stat(QFile::encodeName(Folder() + "/capture-20261215-153000-4242.txt"), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    for (const QString& strLevel : {Folder(), m_dir.filePath("state")}) {
        ASSERT_EQ(stat(QFile::encodeName(strLevel), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u) << strLevel.toStdString();
    }
}

// ---- names -------------------------------------------------------------------------

TEST_F(CaptureTest, TwoRunsStartedInTheSameSecondNeverShareAFile) {
    {
        CCaptureFile first(Settings(), kStarted, kPid);
        CCaptureFile second(Settings(), kStarted, kPid);
        Append(first, "first\n");
        first.Flush();
        Append(second, "second\n");
        second.Flush();
        EXPECT_NE(first.GetCurrentPath(), second.GetCurrentPath());
    }
    CCaptureFile other(Settings(), kStarted, kPid + 1);
    Append(other, "other\n");
    other.Flush();
    const QStringList files = CaptureFiles(Folder());
    ASSERT_EQ(files.size(), 3);
    QByteArrayList contents;
    for (const QString& strName : files) contents << ReadAll(QDir(Folder()).filePath(strName));
    std::sort(contents.begin(), contents.end());
    EXPECT_EQ(contents, (QByteArrayList{"first\n", "other\n", "second\n"}));
}

// A link planted under the name the run would take is neither followed nor
// written through: the run takes the next name.
TEST_F(CaptureTest, ALinkUnderTheNameIsNotFollowed) {
    ASSERT_TRUE(QDir().mkpath(Folder()));
    const QString strTarget = m_dir.filePath("elsewhere.txt");
    {
        QFile target(strTarget);
        ASSERT_TRUE(target.open(QIODevice::WriteOnly));
        target.write("untouched");
    }
    ASSERT_TRUE(QFile::link(strTarget, Folder() + "/capture-20261215-153000-4242.txt"));
    {
        CCaptureFile capture(Settings(), kStarted, kPid);
        Append(capture, "text\n");
        capture.Flush();
        EXPECT_FALSE(capture.HasFailed()) << capture.GetError().toStdString();
        EXPECT_TRUE(capture.GetCurrentPath().endsWith("-4242-2.txt"));
        // The run's line 0 is in the file it made, not under the taken name.
        EXPECT_EQ(capture.GetFirstPath(), capture.GetCurrentPath());
    }
    EXPECT_EQ(ReadAll(strTarget), "untouched");
    EXPECT_EQ(ReadAll(Folder() + "/capture-20261215-153000-4242-2.txt"), "text\n");
}

TEST(CaptureNames, OnlyCaptureFilesHaveTheForm) {
    for (const char* psz : {"capture-20261215-153000-4242.txt", "capture-20261215-153000-1-2.txt",
                            "capture-20261215-153000-1-10.txt"})
        EXPECT_TRUE(CCaptureFile::IsCaptureName(psz)) << psz;
    for (const char* psz :
         {"recovery-20261215-153000-4242.rtf", "capture-old.txt",
          "capture-20261215-153000-4242.rtf", "capture-20261215-153000-4242.txt~", "notes.txt",
          "capture-2026-153000-1.txt", "xcapture-20261215-153000-4242.txt"})
        EXPECT_FALSE(CCaptureFile::IsCaptureName(psz)) << psz;
}

// Each channel's captures stay apart, and no channel name can lead out of the
// state folder.
TEST(CaptureNames, EachChannelHasAFolderUnderTheStateFolder) {
    const QString strState = "/state/tellarc";
    const struct {
        const char* pszChannel;
        const char* pszFolder;
    } rows[] = {
        {"RozarEver", "/state/tellarc"},
        {"/RozarEver", "/state/tellarc"},
        {"", "/state/tellarc"},
        {"build-17", "/state/tellarc/channels/build-17"},
        {"/build-17", "/state/tellarc/channels/build-17"},
        {"..", "/state/tellarc"},
        {".", "/state/tellarc"},
        {"a/../../etc", "/state/tellarc"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(CCaptureFile::FolderFor(strState, row.pszChannel), row.pszFolder)
            << row.pszChannel;
}

// ---- rotation ----------------------------------------------------------------------

// Lines are kept whole where they fit a file; the run goes on in "-2", "-3"...
TEST_F(CaptureTest, AFullFileGoesOnInTheNextWithLinesWhole) {
    std::string sent;
    {
        CCaptureFile capture(Settings(100), kStarted, kPid);
        EXPECT_EQ(capture.GetFirstPath(), "") << "no file before the first text";
        for (int i = 0; i < 40; ++i) {
            // 30 bytes a line; batches of several lines, a line now and then split.
            char line[64];
            std::snprintf(line, sizeof line, "line %02d of forty, padded out.\n", i);
            sent += line;
            if (i % 3 == 2) {
                Append(capture, sent.substr(sent.size() - 90, 45));
                Append(capture, sent.substr(sent.size() - 45));
            }
        }
        Append(capture, sent.substr(sent.size() - 30));
        capture.Flush();
        EXPECT_EQ(capture.GetFirstPath(), Folder() + "/capture-20261215-153000-4242.txt")
            << "the first file stays the run's first as it rotates";
    }
    const QStringList files = CaptureFiles(Folder());
    ASSERT_GE(files.size(), 14);
    EXPECT_EQ(files[0], "capture-20261215-153000-4242.txt");
    EXPECT_EQ(files[1], "capture-20261215-153000-4242-2.txt");
    EXPECT_EQ(files[10], "capture-20261215-153000-4242-11.txt");
    for (const QString& strName : files) {
        const QByteArray bytes = ReadAll(QDir(Folder()).filePath(strName));
        EXPECT_LE(bytes.size(), 100) << strName.toStdString();
        // What arrived together is cut at a line's end.
        EXPECT_TRUE(bytes.endsWith('\n')) << strName.toStdString();
    }
    EXPECT_EQ(AllCaptured(Folder()).toStdString(), sent) << "in order, nothing lost or doubled";
}

// A read larger than the room left in a file, written as it comes, is cut
// at a line's end as gathered bytes are.
TEST_F(CaptureTest, ALargeReadGoesOnInTheNextFileWithLinesWhole) {
    const qsizetype nFileLimit = 3 * kLarge / 2;
    std::string sent = "a short line first\n";
    {
        CCaptureFile capture(Settings(nFileLimit), kStarted, kPid);
        Append(capture, sent);
        for (const char c : {'a', 'b', 'c'}) {
            Append(capture, Filled(kLarge, c));
            sent += Filled(kLarge, c);
        }
    }
    const QStringList files = CaptureFiles(Folder());
    ASSERT_EQ(files.size(), 3);
    for (const QString& strName : files) {
        const QByteArray bytes = ReadAll(QDir(Folder()).filePath(strName));
        EXPECT_LE(bytes.size(), nFileLimit) << strName.toStdString();
        EXPECT_TRUE(bytes.endsWith('\n')) << strName.toStdString();
    }
    EXPECT_EQ(AllCaptured(Folder()).toStdString(), sent) << "in order, nothing lost or doubled";
}

// A line longer than a file is cut, but never inside a character.
TEST_F(CaptureTest, ALineLongerThanAFileIsCutBetweenCharacters) {
    std::string sent;
    for (int i = 0; i < 25; ++i) sent += "\xc3\xa9";  // é, two bytes
    sent = "x" + sent + "\n";
    {
        CCaptureFile capture(Settings(10), kStarted, kPid);
        Append(capture, sent);
    }
    const QStringList files = CaptureFiles(Folder());
    ASSERT_GE(files.size(), 6);
    for (const QString& strName : files) {
        const QByteArray bytes = ReadAll(QDir(Folder()).filePath(strName));
        EXPECT_LE(bytes.size(), 10);
        // Stateless: a character cut at the end is an error too.
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        (void)decoder.decode(bytes);
        EXPECT_FALSE(decoder.hasError()) << strName.toStdString() << " cut a character";
    }
    EXPECT_EQ(AllCaptured(Folder()).toStdString(), sent);
}

// ---- pruning -----------------------------------------------------------------------

void MakeFile(const QString& strPath, qsizetype nSize, time_t modified) {
    QFile file(strPath);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << strPath.toStdString();
    file.write(QByteArray(nSize, 'o'));
    file.close();
    const timespec times[2] = {{modified, 0}, {modified, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, QFile::encodeName(strPath).constData(), times, 0), 0);
}

// Older captures go, least recently written first, until they and a full new
// file fit the total. Files of another form, a link and a folder named like
// a capture, and the file being written all stay.
TEST_F(CaptureTest, PruningRemovesTheOldestCapturesAndNothingElse) {
    ASSERT_TRUE(QDir().mkpath(Folder()));
    const QDir folder(Folder());
    constexpr time_t kDay = 86400;
    const time_t tBase = 1'700'000'000;
    // Named against their age, so that the order of the names cannot stand in for it.
    MakeFile(folder.filePath("capture-20990101-000000-7.txt"), 100, tBase);  // oldest
    // Written in the same second: the run's own order decides, by number.
    MakeFile(folder.filePath("capture-20200101-000000-5-9.txt"), 100, tBase + kDay);
    MakeFile(folder.filePath("capture-20200101-000000-5-10.txt"), 100, tBase + kDay);
    MakeFile(folder.filePath("capture-20100101-000000-3.txt"), 100, tBase + 2 * kDay);
    const QStringList foreign = {"recovery-20000101-000000-1.rtf", "notes.txt", "capture-old.txt",
                                 "capture-20000101-000000-1.txt.bak"};
    for (const QString& strName : foreign) MakeFile(folder.filePath(strName), 500, tBase - kDay);
    ASSERT_TRUE(folder.mkdir("capture-20000101-000000-2.txt"));
    MakeFile(m_dir.filePath("outside.txt"), 500, tBase - kDay);
    ASSERT_TRUE(QFile::link(m_dir.filePath("outside.txt"),
                            folder.filePath("capture-20000101-000000-3.txt")));

    // Room for the new file's 100 and two old ones.
    CCaptureFile capture(Settings(100, 300), kStarted, kPid);
    Append(capture, "new\n");
    capture.Flush();
    QStringList left = folder.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    left.sort();
    QStringList expected =
        foreign + QStringList{"capture-20000101-000000-2.txt", "capture-20000101-000000-3.txt",
                              "capture-20100101-000000-3.txt", "capture-20200101-000000-5-10.txt",
                              "capture-20261215-153000-4242.txt"};
    expected.sort();
    EXPECT_EQ(left, expected);
    EXPECT_EQ(ReadAll(m_dir.filePath("outside.txt")).size(), 500);
}

// A total that leaves room for nothing but the file being written removes
// every other capture, the run's own earlier files included, and never the
// current one.
TEST_F(CaptureTest, TheFileBeingWrittenIsNeverPruned) {
    std::string sent;
    for (int i = 0; i < 10; ++i) sent += "0123456789abcdefghi\n";
    CCaptureFile capture(Settings(40, 40), kStarted, kPid);
    Append(capture, sent);
    capture.Flush();
    EXPECT_FALSE(capture.HasFailed());
    EXPECT_EQ(CaptureFiles(Folder()), QStringList{QFileInfo(capture.GetCurrentPath()).fileName()});
    EXPECT_EQ(ReadAll(capture.GetCurrentPath()), QByteArray::fromStdString(sent.substr(160)));
}

// ---- failures ----------------------------------------------------------------------

// A folder that cannot be made (here, below a regular file: no permission
// bits are needed, so this holds for any user) stops the capture with the
// reason; later text is ignored, nothing breaks.
TEST_F(CaptureTest, AFolderThatCannotBeMadeStopsTheCaptureWithTheReason) {
    QFile blocker(m_dir.filePath("state"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    CCaptureFile::Settings settings = Settings();
    settings.writer = CCaptureFile::Writer::CallersThread;
    CCaptureFile capture(settings, kStarted, kPid);
    Append(capture, "lost\n");
    EXPECT_FALSE(capture.HasFailed()) << "nothing is written before it must be";
    capture.Flush();
    ASSERT_TRUE(capture.HasFailed());
    EXPECT_EQ(
        capture.GetError(),
        QStringLiteral("cannot make the folder %1: Not a directory").arg(m_dir.filePath("state")));
    Append(capture, std::string(CCaptureFile::kWriteAt * 2, 'x'));
    capture.Flush();
    EXPECT_TRUE(capture.GetCurrentPath().isEmpty());
}

// A write that fails (as on a full disk) stops the capture with the system's
// reason. The file size limit makes write(2) itself fail, for any user.
TEST_F(CaptureTest, AFailedWriteStopsTheCaptureWithTheReason) {
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    CCaptureFile capture(Settings(), kStarted, kPid);
    rlimit small = old;
    small.rlim_cur = 1000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    Append(capture, std::string(3000, 'y'));
    capture.Flush();
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    ASSERT_TRUE(capture.HasFailed());
    EXPECT_EQ(capture.GetError(), "File too large");
    Append(capture, "more\n");
    capture.Flush();
    EXPECT_EQ(AllCaptured(Folder()).size(), 1000) << "what was written stays";
}

// ---- who writes ------------------------------------------------------------------

// Polls until the folder's captures hold what is expected, for a few
// seconds at most: a writer thread works in its own time.
bool CapturedSoon(const QString& strFolder, const QByteArray& expected) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (AllCaptured(strFolder) != expected && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return AllCaptured(strFolder) == expected;
}

// Lines of varied lengths, a NUL now and then (left out of the capture).
struct Sent {
    std::vector<std::string> pieces;
    std::string expected;
};
Sent VariedPieces(int nLines) {
    Sent sent;
    std::string pending;
    for (int i = 0; i < nLines; ++i) {
        std::string line = "line " + std::to_string(i) + " " + std::string(size_t(i % 97), 'x');
        sent.expected += line + "\n";
        if (i % 13 == 0) line.insert(line.size() / 2, 1, '\0');
        pending += line + "\n";
        // Pieces cut anywhere, lines split between them, as reads come.
        const size_t nCut = 1 + size_t(i * 7919) % 9000;
        while (pending.size() > nCut) {
            sent.pieces.push_back(pending.substr(0, nCut));
            pending.erase(0, nCut);
        }
    }
    if (!pending.empty()) sent.pieces.push_back(pending);
    return sent;
}

struct WriterCase {
    const char* pszName;
    CCaptureFile::Writer writer;
};

void PrintTo(const WriterCase& row, std::ostream* os) {
    *os << row.pszName;
}

class CaptureWriter : public CaptureTest, public ::testing::WithParamInterface<WriterCase> {
protected:
    CCaptureFile::Settings Settings(qint64 nFileLimit = CCaptureFile::kDefaultFileLimit) const {
        CCaptureFile::Settings settings = CaptureTest::Settings(nFileLimit);
        settings.writer = GetParam().writer;
        return settings;
    }
};

// Across many files, with a bound so small that appends wait on the writer
// (or write themselves), every byte arrives once and in order, lines whole.
TEST_P(CaptureWriter, KeepsTheOrderAcrossFilesWithinTheMemoryBound) {
    const Sent sent = VariedPieces(4000);
    CCaptureFile::Settings settings = Settings(16 * 1024);
    settings.nMemoryLimit = 16 * 1024;
    qint64 nMostWaiting = 0;
    {
        CCaptureFile capture(settings, kStarted, kPid);
        EXPECT_EQ(capture.HasOwnThread(), GetParam().writer == CCaptureFile::Writer::OwnThread);
        for (const std::string& piece : sent.pieces) {
            Append(capture, piece);
            nMostWaiting = std::max(nMostWaiting, capture.GetWaitingBytes());
        }
    }
    EXPECT_LE(nMostWaiting, 16 * 1024) << "the memory bound";
    const QStringList files = CaptureFiles(Folder());
    ASSERT_GE(files.size(), 10);
    for (const QString& strName : files) {
        const QByteArray bytes = ReadAll(QDir(Folder()).filePath(strName));
        EXPECT_LE(bytes.size(), 16 * 1024) << strName.toStdString();
        EXPECT_TRUE(bytes.endsWith('\n')) << strName.toStdString();
    }
    EXPECT_TRUE(AllCaptured(Folder()).toStdString() == sent.expected)
        << "in order, nothing lost or doubled";
}

// Flush returns once what was appended can be read from the file; the end
// of the capture writes what still waits.
TEST_P(CaptureWriter, FlushAndTheEndWriteWhatWaits) {
    {
        CCaptureFile capture(Settings(), kStarted, kPid);
        Append(capture, "one\n");
        capture.Flush();
        EXPECT_EQ(AllCaptured(Folder()), "one\n");
        EXPECT_EQ(capture.GetWaitingBytes(), 0);
        Append(capture, "two\n");
        Append(capture, "three\n");
        capture.Flush();
        EXPECT_EQ(AllCaptured(Folder()), "one\ntwo\nthree\n");
        Append(capture, "at the end\n");
    }
    EXPECT_EQ(AllCaptured(Folder()), "one\ntwo\nthree\nat the end\n");
}

// Nobody has to flush: a whole write's worth goes to disk, and a few bytes
// once they waited or once they are handed off. Without a thread of its own
// the capture writes when it is next called.
TEST_P(CaptureWriter, WritesWithoutAFlush) {
    CCaptureFile capture(Settings(), kStarted, kPid);
    const std::string big(CCaptureFile::kWriteAt, 'b');
    Append(capture, big);
    EXPECT_TRUE(CapturedSoon(Folder(), QByteArray::fromStdString(big)));
    Append(capture, "late");
    if (!capture.HasOwnThread()) {
        std::this_thread::sleep_for(CCaptureFile::kWriteWithin + std::chrono::milliseconds(20));
        Append(capture, "r");
    }
    const std::string late = capture.HasOwnThread() ? "late" : "later";
    EXPECT_TRUE(CapturedSoon(Folder(), QByteArray::fromStdString(big + late)));
    Append(capture, "!");
    capture.HandOff();
    EXPECT_TRUE(CapturedSoon(Folder(), QByteArray::fromStdString(big + late + "!")));
}

// A failure on whichever thread writes is reported once, with its reason,
// and the notice given; later appends neither block nor throw, and write
// nothing.
TEST_P(CaptureWriter, AFailureIsReportedOnceAndLaterBytesGoNowhere) {
    QFile blocker(m_dir.filePath("state"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    CCaptureFile::Settings settings = Settings();
    settings.nMemoryLimit = 4096;
    CCaptureFile capture(settings, kStarted, kPid);
    std::atomic<int> nNotices{0};
    capture.SetFailureNotice([&] { ++nNotices; });
    Append(capture, "lost\n");
    // Handed off, not flushed: a writer thread meets the failure on its own
    // and gives the notice while nobody appends.
    capture.HandOff();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (nNotices == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_TRUE(capture.HasFailed());
    EXPECT_EQ(nNotices, 1);
    EXPECT_TRUE(capture.GetError().startsWith("cannot make the folder"))
        << capture.GetError().toStdString();
    for (int i = 0; i < 100; ++i) Append(capture, std::string(1000, 'x'));
    capture.HandOff();
    capture.Flush();
    EXPECT_EQ(nNotices, 1);
    EXPECT_EQ(capture.GetWaitingBytes(), 0);
    EXPECT_TRUE(capture.GetCurrentPath().isEmpty());
}

// A folder made read-only while the run goes on: the next file cannot be
// made, and the capture says so. Root writes regardless of the bits.
TEST_P(CaptureWriter, AFolderMadeReadOnlyStopsTheRunAtItsNextFile) {
    if (geteuid() == 0) GTEST_SKIP() << "permission bits do not stop root";
    CCaptureFile capture(Settings(100), kStarted, kPid);
    Append(capture, std::string(60, 'a') + "\n");
    capture.Flush();
    ASSERT_FALSE(capture.HasFailed());
    ASSERT_EQ(chmod(QFile::encodeName(Folder()).constData(), 0500), 0);
    Append(capture, std::string(60, 'b') + "\n");
    capture.Flush();
    chmod(QFile::encodeName(Folder()).constData(), 0700);
    ASSERT_TRUE(capture.HasFailed());
    EXPECT_TRUE(capture.GetError().contains("Permission denied"))
        << capture.GetError().toStdString();
    EXPECT_EQ(AllCaptured(Folder()), QByteArray(60, 'a') + "\n") << "what was written stays";
}

INSTANTIATE_TEST_SUITE_P(Capture, CaptureWriter,
                         ::testing::Values(WriterCase{"OwnThread", CCaptureFile::Writer::OwnThread},
                                           WriterCase{"CallersThread",
                                                      CCaptureFile::Writer::CallersThread}),
                         [](const auto& row) { return row.param.pszName; });

}  // namespace
