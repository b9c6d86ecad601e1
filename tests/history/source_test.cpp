// The log source on files in a temporary folder: a plain file followed as
// `tail -F` follows it (growth, truncation, rotation, removal), the capture
// files of a folder read as one log in the order they were written, the
// front leaving as files are pruned while later offsets stay, and the
// messages a user reads when a file cannot be read.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <string>
#include <vector>

#include "HistoryTestFiles.h"
#include "LogSource.h"

namespace {

using tellarc::history::CLogSource;
using Change = CLogSource::Change;

using historytest::AppendFile;
using historytest::WriteFile;

// Everything the source can read, from its first offset to its end.
QByteArray ReadAll(const CLogSource& source) {
    // GetSize is the end offset, not a count of bytes: once the front has been pruned the log
    // starts above 0, so the length is end minus first. A log from 11 to 34 holds 23 bytes.
    const qint64 nFirst = source.GetFirstOffset();
    QByteArray bytes(static_cast<qsizetype>(source.GetSize() - nFirst), '\0');
    // The buffer is cut to what Read returned, so a short read shows as missing text in a
    // comparison and not as NULs at the tail.
    bytes.resize(static_cast<qsizetype>(source.Read(nFirst, bytes.data(), bytes.size())));
    return bytes;
}

QByteArray ReadAt(const CLogSource& source, qint64 nOffset, qint64 nLen) {
    QByteArray bytes(static_cast<qsizetype>(nLen), '\0');
    // nLen may reach past the end of the log. The result then holds only the bytes that were
    // there, and a read that yields nothing gives an empty array.
    bytes.resize(static_cast<qsizetype>(source.Read(nOffset, bytes.data(), nLen)));
    return bytes;
}

// GoogleTest builds a new fixture for each test, so each has its own temporary folder, removed
// with the fixture. File names can therefore repeat between tests.
class SourceTest : public ::testing::Test {
protected:
    QString Path(const QString& strName) const { return m_dir.filePath(strName); }
    QTemporaryDir m_dir;
};

// ---- a plain file ----

TEST_F(SourceTest, AFileIsReadOnlyFromTheFirstRefresh) {
    WriteFile(Path("a.log"), "one\ntwo\n");
    const auto pSource = CLogSource::ForFile(Path("a.log"));
    // Making the source looks at nothing: the file already holds 8 bytes, yet the size stays 0
    // until Refresh.
    EXPECT_EQ(pSource->GetSize(), 0);
    EXPECT_EQ(pSource->Refresh(), Change::Grew);
    EXPECT_EQ(pSource->GetSize(), 8);
    EXPECT_EQ(ReadAll(*pSource), "one\ntwo\n");
    EXPECT_TRUE(pSource->GetError().isEmpty());
    // This must be an ASSERT, since the next line indexes the first part and would read past an
    // empty list.
    ASSERT_EQ(pSource->GetParts().size(), 1u);
    EXPECT_EQ(pSource->GetParts()[0].strPath, Path("a.log"));
}

TEST_F(SourceTest, AnEmptyFileIsAnEmptyLogThatGrowsLater) {
    WriteFile(Path("a.log"), "");
    const auto pSource = CLogSource::ForFile(Path("a.log"));
    // Change tells whether bytes arrived, not whether the file was found. An empty file adds none,
    // and GetSize alone would not tell it from a missing one.
    EXPECT_EQ(pSource->Refresh(), Change::None);
    EXPECT_EQ(pSource->GetSize(), 0);
    AppendFile(Path("a.log"), "x\n");
    EXPECT_EQ(pSource->Refresh(), Change::Grew);
    EXPECT_EQ(ReadAll(*pSource), "x\n");
}

TEST_F(SourceTest, AFileThatGrowsIsReadToItsNewEnd) {
    WriteFile(Path("a.log"), "one\n");
    const auto pSource = CLogSource::ForFile(Path("a.log"));
    pSource->Refresh();
    AppendFile(Path("a.log"), "two\n");
    // Until the next look the log keeps the size it saw.
    EXPECT_EQ(ReadAll(*pSource), "one\n");
    EXPECT_EQ(pSource->Refresh(), Change::Grew);
    EXPECT_EQ(ReadAll(*pSource), "one\ntwo\n");
    EXPECT_EQ(pSource->Refresh(), Change::None);
}

TEST_F(SourceTest, AFileCutShorterStartsTheLogAgain) {
    WriteFile(Path("a.log"), "one\ntwo\nthree\n");
    const auto pSource = CLogSource::ForFile(Path("a.log"));
    pSource->Refresh();
    // truncate cuts the file in place, so it stays the same file under the same name. What is seen
    // at the next Refresh is a size of 4 where 14 bytes had been read.
    ASSERT_EQ(truncate(QFile::encodeName(Path("a.log")).constData(), 0), 0);
    AppendFile(Path("a.log"), "new\n");
    EXPECT_EQ(pSource->Refresh(), Change::Restarted);
    EXPECT_EQ(pSource->GetFirstOffset(), 0);
    EXPECT_EQ(ReadAll(*pSource), "new\n");
}

TEST_F(SourceTest, AFileRenamedAwayAndMadeAgainStartsTheLogAgain) {
    WriteFile(Path("a.log"), "old one\nold two\n");
    const auto pSource = CLogSource::ForFile(Path("a.log"));
    pSource->Refresh();
    // A rename takes the file itself along to the new name; only the path the source was given
    // goes missing.
    ASSERT_TRUE(QFile::rename(Path("a.log"), Path("a.log.1")));
    // Between the two the name is missing: said, and the log kept.
    EXPECT_EQ(pSource->Refresh(), Change::None);
    EXPECT_TRUE(pSource->GetError().contains(Path("a.log"))) << pSource->GetError().toStdString();
    EXPECT_EQ(ReadAll(*pSource), "old one\nold two\n");
    WriteFile(Path("a.log"), "fresh\n");
    EXPECT_EQ(pSource->Refresh(), Change::Restarted);
    EXPECT_TRUE(pSource->GetError().isEmpty());
    EXPECT_EQ(ReadAll(*pSource), "fresh\n");
    AppendFile(Path("a.log.1"), "late to the old file\n");
    // The source follows the path, not the file it first opened: bytes added under the rotated
    // name are no part of the log any more.
    EXPECT_EQ(pSource->Refresh(), Change::None);
}

TEST_F(SourceTest, ReadsStopAtTheEndAndNeverBeforeTheStart) {
    WriteFile(Path("a.log"), "0123456789");
    const auto pSource = CLogSource::ForFile(Path("a.log"));
    pSource->Refresh();
    // The log ends at 10, so a read of 100 bytes from 7 gives the 3 that are left. Offset 10 is
    // the end itself and gives nothing, and a negative offset is refused, not moved up to 0.
    EXPECT_EQ(ReadAt(*pSource, 7, 100), "789");
    EXPECT_EQ(ReadAt(*pSource, 10, 5), "");
    EXPECT_EQ(ReadAt(*pSource, -1, 5), "");
    EXPECT_EQ(ReadAt(*pSource, 3, 0), "");
}

// ---- what a user is told ----

struct ErrorCase {
    // This is both the test's name and the key by which the test body picks what to put on disk. A
    // new row needs a branch with the same spelling; without one nothing is made, as for
    // MissingFile.
    const char* pszName;
    // Picks the factory: ForCaptures when true, ForFile when false. The same path can fail for a
    // different reason in each.
    bool bCaptures;
    const char* pszReason;  // as the system says it
    // Set where the failure comes from mode bits. Root passes those checks, so the expected error
    // would not occur and the row is skipped.
    bool bNeedsPermissions;
};

class SourceErrors : public SourceTest, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(SourceErrors, NameThePathAndTheSystemsReason) {
    const ErrorCase& c = GetParam();
    if (c.bNeedsPermissions && geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
    const QString strPath = Path("target");
    // A std::string makes the comparisons below compare text; two const char pointers would be
    // compared by address.
    const std::string strName = c.pszName;
    if (strName == "MissingFile") {
        // nothing there
    } else if (strName == "FolderGivenAsFile") {
        ASSERT_TRUE(QDir().mkpath(strPath));
    } else if (strName == "UnreadableFile") {
        WriteFile(strPath, "secret\n");
        ASSERT_EQ(chmod(QFile::encodeName(strPath).constData(), 0), 0);
    } else if (strName == "FifoGivenAsFile") {
        // A plain open of a FIFO for reading waits until some process opens it for writing, and
        // here none does. The source has to refuse it without hanging, and the reason expected is
        // not one of the system's errno texts.
        ASSERT_EQ(mkfifo(QFile::encodeName(strPath).constData(), 0600), 0);
    } else if (strName == "FileGivenAsCaptureFolder") {
        WriteFile(strPath, "x\n");
    } else if (strName == "UnreadableCaptureFolder") {
        ASSERT_TRUE(QDir().mkpath(strPath));
        // The file has to be written before the chmod below, because nothing can be made in a
        // folder without its permission bits.
        WriteFile(strPath + "/capture-20261215-153000-1.txt", "x\n");
        ASSERT_EQ(chmod(QFile::encodeName(strPath).constData(), 0), 0);
    }
    const auto pSource =
        c.bCaptures ? CLogSource::ForCaptures(strPath, 16) : CLogSource::ForFile(strPath);
    // A failure is not a Change of its own: Refresh answers None, and the caller learns of the
    // trouble from GetError.
    EXPECT_EQ(pSource->Refresh(), Change::None);
    const QString strError = pSource->GetError();
    EXPECT_TRUE(strError.contains(strPath)) << strError.toStdString();
    EXPECT_TRUE(strError.contains(QString::fromUtf8(c.pszReason))) << strError.toStdString();
    EXPECT_EQ(pSource->GetSize(), 0);
    // Gives the bits back so that the temporary folder can be emptied and removed at the end. For
    // the missing file this chmod fails, which does no harm, so its result is not looked at.
    chmod(QFile::encodeName(strPath).constData(), 0700);
}

INSTANTIATE_TEST_SUITE_P(
    Sources, SourceErrors,
    ::testing::Values(ErrorCase{"MissingFile", false, "No such file or directory", false},
                      ErrorCase{"FolderGivenAsFile", false, "Is a directory", false},
                      ErrorCase{"UnreadableFile", false, "Permission denied", true},
                      ErrorCase{"FifoGivenAsFile", false, "not a regular file", false},
                      ErrorCase{"FileGivenAsCaptureFolder", true, "Not a directory", false},
                      ErrorCase{"UnreadableCaptureFolder", true, "Permission denied", true}),
    [](const auto& row) { return std::string(row.param.pszName); });

TEST_F(SourceTest, AFileThatComesLaterIsReadThenAndTheErrorGoes) {
    const auto pSource = CLogSource::ForFile(Path("later.log"));
    EXPECT_EQ(pSource->Refresh(), Change::None);
    EXPECT_FALSE(pSource->GetError().isEmpty());
    WriteFile(Path("later.log"), "here\n");
    EXPECT_EQ(pSource->Refresh(), Change::Grew);
    EXPECT_TRUE(pSource->GetError().isEmpty());
    EXPECT_EQ(ReadAll(*pSource), "here\n");
}

// ---- the captures of a folder ----

class CaptureSourceTest : public SourceTest {
protected:
    QString Folder() const { return Path("captures"); }
    // A fatal failure in SetUp keeps the test body from running, so the tests can rely on the
    // folder being there.
    void SetUp() override { ASSERT_TRUE(QDir().mkpath(Folder())); }
    QString File(const char* pszName) const { return QDir(Folder()).filePath(pszName); }
    void Make(const char* pszName, const QByteArray& bytes) { WriteFile(File(pszName), bytes); }
    static QStringList Names(const CLogSource& source) {
        QStringList names;
        // Only file names are compared, since the temporary folder in front of them differs from
        // run to run.
        for (const auto& part : source.GetParts()) names << QFileInfo(part.strPath).fileName();
        return names;
    }
};

struct OrderCase {
    const char* pszName;
    std::vector<const char*> files;  // made in this order, each holding its own name and a break
    // The limit given to ForCaptures. When the folder holds more files than this, the earliest in
    // the order are left out, as OnlyTheLastFilesShown has it with 2 of 4.
    int nMaxFiles;
    std::vector<const char*> expected;  // the files read, in order
};

class CaptureOrder : public CaptureSourceTest, public ::testing::WithParamInterface<OrderCase> {};

TEST_P(CaptureOrder, ReadsTheFilesAsOneLogInTheOrderTheyWereWritten) {
    const OrderCase& c = GetParam();
    // Each file holds its own name, so the text read back proves the order of the bytes and not
    // just that of the part list.
    for (const char* pszFile : c.files) Make(pszFile, QByteArray(pszFile) + "\n");
    const auto pSource = CLogSource::ForCaptures(Folder(), c.nMaxFiles);
    pSource->Refresh();
    QByteArray expected;
    QStringList expectedNames;
    for (const char* pszFile : c.expected) {
        expected += QByteArray(pszFile) + "\n";
        expectedNames << QString::fromUtf8(pszFile);
    }
    EXPECT_EQ(Names(*pSource), expectedNames);
    EXPECT_EQ(ReadAll(*pSource), expected);
    // Files left out by the limit at the first Refresh take up no offsets: the log starts at 0
    // with the earliest file shown. Only files that leave after they were read move the first
    // offset.
    EXPECT_EQ(pSource->GetFirstOffset(), 0);
    EXPECT_TRUE(pSource->GetError().isEmpty());
    // Each part starts where the one before it ends.
    qint64 nAt = 0;
    for (const auto& part : pSource->GetParts()) {
        EXPECT_EQ(part.nStart, nAt);
        nAt += part.nSize;
    }
    // The sizes add up to the end offset because this log starts at 0. For the empty folder the
    // loop does not run and both sides are 0.
    EXPECT_EQ(nAt, pSource->GetSize());
}

// Plain text order would get several rows wrong: "-10" sorts before "-2", "42-2.txt" before
// "42.txt" because '-' comes before '.', and process 100 before 99. The numbers in the name have
// to be compared as numbers, and a name without a rotation number comes first in its run.
INSTANTIATE_TEST_SUITE_P(
    Folders, CaptureOrder,
    ::testing::Values(
        OrderCase{
            "OneFile", {"capture-20261215-153000-42.txt"}, 16, {"capture-20261215-153000-42.txt"}},
        OrderCase{"RotationsByNumberNotAsText",
                  {"capture-20261215-153000-42-10.txt", "capture-20261215-153000-42-2.txt",
                   "capture-20261215-153000-42.txt", "capture-20261215-153000-42-9.txt"},
                  16,
                  {"capture-20261215-153000-42.txt", "capture-20261215-153000-42-2.txt",
                   "capture-20261215-153000-42-9.txt", "capture-20261215-153000-42-10.txt"}},
        OrderCase{"TwoRunsByTheirStart",
                  {"capture-20261216-090000-7.txt", "capture-20261215-153000-42-2.txt",
                   "capture-20261215-153000-42.txt", "capture-20261216-090000-7-2.txt"},
                  16,
                  {"capture-20261215-153000-42.txt", "capture-20261215-153000-42-2.txt",
                   "capture-20261216-090000-7.txt", "capture-20261216-090000-7-2.txt"}},
        OrderCase{"RunsOfOneSecondByProcess",
                  {"capture-20261215-153000-100.txt", "capture-20261215-153000-99.txt"},
                  16,
                  {"capture-20261215-153000-99.txt", "capture-20261215-153000-100.txt"}},
        OrderCase{"OtherFilesLeftOut",
                  {"notes.txt", "capture-20261215-153000-42.txt", "capture-2026.txt",
                   "capture-20261215-153000-42.txt.bak"},
                  16,
                  {"capture-20261215-153000-42.txt"}},
        OrderCase{"OnlyTheLastFilesShown",
                  {"capture-20261215-153000-42.txt", "capture-20261215-153000-42-2.txt",
                   "capture-20261215-153000-42-3.txt", "capture-20261216-090000-7.txt"},
                  2,
                  {"capture-20261215-153000-42-3.txt", "capture-20261216-090000-7.txt"}},
        OrderCase{"EmptyFolder", {}, 16, {}}),
    [](const auto& row) { return std::string(row.param.pszName); });

TEST_F(CaptureSourceTest, AMissingFolderIsAnEmptyLogUntilTheFirstCapture) {
    // SetUp has already made the usual folder, so another name is used. Unlike a missing plain
    // file, a missing capture folder is not reported as an error.
    const auto pSource = CLogSource::ForCaptures(Path("not-yet"), 16);
    EXPECT_EQ(pSource->Refresh(), Change::None);
    EXPECT_TRUE(pSource->GetError().isEmpty()) << pSource->GetError().toStdString();
    ASSERT_TRUE(QDir().mkpath(Path("not-yet")));
    WriteFile(Path("not-yet/capture-20261215-153000-42.txt"), "first\n");
    EXPECT_EQ(pSource->Refresh(), Change::Grew);
    EXPECT_EQ(ReadAll(*pSource), "first\n");
}

TEST_F(CaptureSourceTest, TheLastFileGrowsAndNewFilesFollowIt) {
    Make("capture-20261215-153000-42.txt", "a\n");
    const auto pSource = CLogSource::ForCaptures(Folder(), 16);
    EXPECT_EQ(pSource->Refresh(), Change::Grew);
    AppendFile(File("capture-20261215-153000-42.txt"), "b\n");
    EXPECT_EQ(pSource->Refresh(), Change::Grew);
    EXPECT_EQ(ReadAll(*pSource), "a\nb\n");
    // The run goes on in its next file: the last bytes of the first are taken too.
    AppendFile(File("capture-20261215-153000-42.txt"), "c\n");
    Make("capture-20261215-153000-42-2.txt", "d\n");
    // One Refresh has to do two things in order: read the old last file to its end, then add the
    // new file. The other way round, "c" would be lost or land after "d".
    EXPECT_EQ(pSource->Refresh(), Change::Grew);
    EXPECT_EQ(ReadAll(*pSource), "a\nb\nc\nd\n");
    // A new run after it.
    Make("capture-20261216-090000-7.txt", "e\n");
    EXPECT_EQ(pSource->Refresh(), Change::Grew);
    EXPECT_EQ(ReadAll(*pSource), "a\nb\nc\nd\ne\n");
    EXPECT_EQ(pSource->Refresh(), Change::None);
    // An earlier file that grows once a later one follows is not read further.
    AppendFile(File("capture-20261215-153000-42.txt"), "late\n");
    // The later files already have their offsets, "d" at 6 and "e" at 8. Taking in the 5 late
    // bytes would push both along, so a file's end is fixed once another follows it.
    EXPECT_EQ(pSource->Refresh(), Change::None);
    EXPECT_EQ(ReadAll(*pSource), "a\nb\nc\nd\ne\n");
}

// The three files start at 0, 11 and 23 and the log ends at 34. These offsets have to hold after
// the first file goes, so that a position a reader has kept still points at the same text.
TEST_F(CaptureSourceTest, PrunedFilesLeaveTheFrontAndLaterOffsetsStay) {
    Make("capture-20261215-153000-42.txt", "first file\n");     // 11 bytes
    Make("capture-20261215-153000-42-2.txt", "second file\n");  // 12 bytes
    Make("capture-20261215-153000-42-3.txt", "third file\n");
    const auto pSource = CLogSource::ForCaptures(Folder(), 16);
    pSource->Refresh();
    const qint64 nSize = pSource->GetSize();
    ASSERT_TRUE(QFile::remove(File("capture-20261215-153000-42.txt")));
    // Losing the front counts as None, since no new bytes came. A caller that keeps offsets has to
    // look at GetFirstOffset after a Refresh even then.
    EXPECT_EQ(pSource->Refresh(), Change::None);
    EXPECT_EQ(pSource->GetFirstOffset(), 11);
    EXPECT_EQ(pSource->GetSize(), nSize);
    // An offset in the pruned part gives nothing; the read does not slide forward to the first
    // byte still there.
    EXPECT_EQ(ReadAt(*pSource, 0, 5), "");
    EXPECT_EQ(ReadAt(*pSource, 11, 100), "second file\nthird file\n");
    EXPECT_EQ(ReadAt(*pSource, 23, 5), "third");
    // Beyond the number of files shown, the oldest leaves the same way.
    const auto pFew = CLogSource::ForCaptures(Folder(), 2);
    // This source first looks after the removal, so its own offsets start at 0 with the second
    // file: 12 bytes, then the third file from 12 to 23.
    pFew->Refresh();
    Make("capture-20261215-153000-42-4.txt", "fourth\n");
    // The fourth file is one too many for a limit of 2, so the second leaves as the fourth is
    // added. The first offset moves to 12, and the answer is Grew because bytes were added.
    EXPECT_EQ(pFew->Refresh(), Change::Grew);
    EXPECT_EQ(pFew->GetFirstOffset(), 12);
    EXPECT_EQ(ReadAll(*pFew), "third file\nfourth\n");
    EXPECT_EQ(Names(*pFew), QStringList({"capture-20261215-153000-42-3.txt",
                                         "capture-20261215-153000-42-4.txt"}));
}

TEST_F(CaptureSourceTest, EveryFilePrunedThenNewOnesGoOnAtTheEnd) {
    Make("capture-20261215-153000-42.txt", "old\n");
    const auto pSource = CLogSource::ForCaptures(Folder(), 16);
    pSource->Refresh();
    ASSERT_TRUE(QFile::remove(File("capture-20261215-153000-42.txt")));
    EXPECT_EQ(pSource->Refresh(), Change::None);
    // With no file left, the first offset meets the end at 4 and the log is empty. The end does
    // not fall back to 0, so the next run's bytes start at 4 and no offset is ever used for two
    // texts.
    EXPECT_EQ(pSource->GetFirstOffset(), 4);
    EXPECT_EQ(pSource->GetSize(), 4);
    Make("capture-20261216-090000-7.txt", "new\n");
    EXPECT_EQ(pSource->Refresh(), Change::Grew);
    EXPECT_EQ(pSource->GetFirstOffset(), 4);
    EXPECT_EQ(ReadAt(*pSource, 4, 10), "new\n");
}

TEST_F(CaptureSourceTest, AFileCutShorterOrReplacedStartsTheLogAgain) {
    Make("capture-20261215-153000-42.txt", "one\n");
    Make("capture-20261215-153000-42-2.txt", "two\n");
    const auto pSource = CLogSource::ForCaptures(Folder(), 16);
    pSource->Refresh();
    // Replaced under the same name: another file.
    ASSERT_TRUE(QFile::remove(File("capture-20261215-153000-42.txt")));
    Make("capture-20261215-153000-42.txt", "ONE\n");
    // The new file has the same name and the same 4 bytes in length, so neither of these can tell
    // the change. Text already read is no longer true, hence Restarted with offsets from 0.
    EXPECT_EQ(pSource->Refresh(), Change::Restarted);
    EXPECT_EQ(pSource->GetFirstOffset(), 0);
    EXPECT_EQ(ReadAll(*pSource), "ONE\ntwo\n");
    // The last one cut shorter.
    ASSERT_EQ(truncate(QFile::encodeName(File("capture-20261215-153000-42-2.txt")).constData(), 1),
              0);
    EXPECT_EQ(pSource->Refresh(), Change::Restarted);
    // The cut left 1 byte of the last file, so the log is 5 bytes long. The whole log is read
    // anew, the untouched first file included.
    EXPECT_EQ(ReadAll(*pSource), "ONE\nt");
}

TEST_F(CaptureSourceTest, AReadAcrossFilesIsOneRead) {
    // The files do not end in a line break, so the reads below also show that nothing is put
    // between two files.
    Make("capture-20261215-153000-42.txt", "ab");
    Make("capture-20261215-153000-42-2.txt", "cd");
    Make("capture-20261215-153000-42-3.txt", "ef\n");
    const auto pSource = CLogSource::ForCaptures(Folder(), 16);
    pSource->Refresh();
    // The files start at 0, 2 and 4. Five bytes from 1 take "b" from the first, "cd" from the
    // second and "ef" from the third.
    EXPECT_EQ(ReadAt(*pSource, 1, 5), "bcdef");
    EXPECT_EQ(ReadAt(*pSource, 3, 100), "def\n");
}

TEST_F(CaptureSourceTest, AFileThatCannotBeOpenedStopsTheLogBeforeIt) {
    if (geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
    Make("capture-20261215-153000-42.txt", "one\n");
    Make("capture-20261215-153000-42-2.txt", "two\n");
    Make("capture-20261215-153000-42-3.txt", "three\n");
    ASSERT_EQ(chmod(QFile::encodeName(File("capture-20261215-153000-42-2.txt")).constData(), 0), 0);
    const auto pSource = CLogSource::ForCaptures(Folder(), 16);
    pSource->Refresh();
    // The third file can be read but is held back too. Shown now, it would start at 4, and the
    // second file could later be put in only by moving it.
    EXPECT_EQ(ReadAll(*pSource), "one\n");
    // The error names the file that could not be opened, not just the folder.
    EXPECT_TRUE(pSource->GetError().contains(File("capture-20261215-153000-42-2.txt")));
    EXPECT_TRUE(pSource->GetError().contains("Permission denied"));
    ASSERT_EQ(chmod(QFile::encodeName(File("capture-20261215-153000-42-2.txt")).constData(), 0600),
              0);
    // The log had stopped at 4, so the second file goes in at 4 and the third at 8. Nothing shown
    // before has changed, which makes this Grew and not Restarted.
    EXPECT_EQ(pSource->Refresh(), Change::Grew);
    EXPECT_EQ(ReadAll(*pSource), "one\ntwo\nthree\n");
    EXPECT_TRUE(pSource->GetError().isEmpty());
}

}  // namespace
