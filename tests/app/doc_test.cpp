// The document: saving and opening RTF and plain text through the view,
// failures that must leave both the file and the text whole, titles, and
// picture items.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <clocale>
#include <csignal>
#include <cstring>

#include <QBuffer>
#include <QClipboard>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QProcess>
#include <QProgressDialog>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QThread>
#include <functional>

#include "AppTestSupport.h"
#include "LoadProgress.h"
#include "LoadProgressDialog.h"
#include "TellarcDoc.h"
#include "TellarcView.h"
#include "TextObjects.h"

namespace {

// Each test gets its own folder, document and view. Text goes in through the view's AppendText or
// a cursor on the document, and the checks look at the text, title, modified flag, format and
// saved bytes. The view is built from the address of m_doc, so the document has to be declared
// before it: members are destroyed in reverse order, and the view then goes first.
class DocTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes googletest skip the test body, so no test works with a folder
    // that was not created.
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }
    // Only joins the name to the folder. Nothing is created or checked, so a test can also name a
    // file that must not exist.
    QString Path(const char* pszName) const { return m_dir.filePath(QString::fromLatin1(pszName)); }
    // toPlainText gives "\n" for a paragraph end and for a soft line break, and keeps U+FFFC where
    // a picture stands.
    QString Text() const { return m_doc.GetTextDocument()->toPlainText(); }
    QColor ColorAt(int nPos) const {
        QTextCursor cursor(m_doc.GetTextDocument());
        cursor.setPosition(nPos + 1);
        return cursor.charFormat().foreground().color();
    }

    // Removes the folder with everything in it when destroyed. It is declared first, so it
    // outlives the document and the view.
    QTemporaryDir m_dir;
    CTellarcDoc m_doc;
    CTellarcView m_view{&m_doc};
};

// Controls that mean nothing in a log never reach the text, so a saved file
// holds no escaped control characters either.
TEST_F(DocTest, ControlCharactersReceivedNeverReachTheSavedFile) {
    // The literal is split because a hex escape takes every hex digit that follows: "\x01b" would
    // be one character, not two. The count 9 is four letters, four control characters and the line
    // end.
    m_view.AppendText(
        "a\x01"
        "b\x7f"
        "c\x0b\x1c"
        "d\n",
        9, RGB(128, 0, 0));
    // Four of the nine characters are dropped on the way in, before any save; only the letters and
    // the line end stay.
    EXPECT_EQ(Text(), "abcd\n");
    const QString strPath = Path("controls.rtf");
    QString strError;
    ASSERT_TRUE(m_doc.OnSaveDocument(strPath, &strError)) << strError.toStdString();
    const QByteArray data = ReadAll(strPath);
    EXPECT_TRUE(data.contains("abcd")) << data.toStdString();
    // RTF can write a byte as \'xx, so these are the forms the four control characters would take
    // if they had got as far as the file.
    for (const char* pszEscaped : {"\\'01", "\\'7f", "\\'0b", "\\'1c"})
        EXPECT_FALSE(data.contains(pszEscaped)) << pszEscaped << " in " << data.toStdString();
}

TEST_F(DocTest, NewDocumentIsUntitledAndUnmodified) {
    m_doc.OnNewDocument();
    EXPECT_EQ(m_doc.GetTitle(), "Untitled");
    EXPECT_FALSE(m_doc.IsModified());
}

TEST_F(DocTest, ReceivedTextSurvivesSaveAndOpenWithItsColours) {
    // The count 18 is 16 characters and the CR LF, which reads back as a single line end. The
    // second append has no line end, so the text also covers an unfinished last line.
    m_view.AppendText("error: disk full\r\n", 18, RGB(128, 0, 0));
    m_view.AppendText("note: retry", 11, RGB(0, 128, 0));
    const QString strPath = Path("log.rtf");
    QString strError;
    ASSERT_TRUE(m_doc.OnSaveDocument(strPath, &strError)) << strError.toStdString();
    // A successful save has two more effects on the document: the modified flag is cleared and the
    // title becomes the file's name without its folder.
    EXPECT_FALSE(m_doc.IsModified());
    EXPECT_EQ(m_doc.GetTitle(), "log.rtf");

    const QByteArray data = ReadAll(strPath);
    EXPECT_TRUE(data.startsWith("{\\rtf1")) << "nothing may precede the rich text";
    EXPECT_TRUE(data.contains("\\red128\\green0\\blue0"));

    // A second document reads the file, so what is checked below can only come from the saved
    // bytes, not from state left in m_doc.
    CTellarcDoc reopened;
    ASSERT_TRUE(reopened.OnOpenDocument(strPath, &strError)) << strError.toStdString();
    EXPECT_EQ(reopened.GetTextDocument()->toPlainText(), "error: disk full\nnote: retry");
    QTextCursor cursor(reopened.GetTextDocument());
    // A cursor reports the format of the character before it, so position 1 describes the first
    // character, which came with the first colour.
    cursor.setPosition(1);
    EXPECT_EQ(cursor.charFormat().foreground().color(), QColor(128, 0, 0));
    // characterCount includes the final paragraph end, so one less is the position behind the last
    // character. Here the text has 28 characters, the count is 29 and position 28 describes the
    // "y" of "retry".
    cursor.setPosition(reopened.GetTextDocument()->characterCount() - 1);
    EXPECT_EQ(cursor.charFormat().foreground().color(), QColor(0, 128, 0));
}

TEST_F(DocTest, NameWithoutExtensionIsSavedUnderExactlyThatName) {
    m_view.AppendText("x", 1, RGB(128, 0, 0));
    ASSERT_TRUE(m_doc.OnSaveDocument(Path("notes")));
    EXPECT_TRUE(QFile::exists(Path("notes")));
    // Checked as well because a save that added an extension of its own could otherwise go
    // unnoticed by the user, who chose the name.
    EXPECT_FALSE(QFile::exists(Path("notes.rtf")));
}

TEST_F(DocTest, FailedSaveSaysSoAndLeavesTheOldFileWhole) {
    const QString strPath = Path("keep.rtf");
    WriteAll(strPath, "{\\rtf1 old content}");
    // 99 letters and a line end make 100 bytes, and 200 such lines make 20,000 characters. That is
    // far more than the 4096 bytes allowed below, so the write cannot fit.
    const std::string line = std::string(99, 'x') + '\n';
    for (int i = 0; i < 200; ++i) m_view.AppendText(line.data(), 100, RGB(128, 0, 0));
    // A file size limit makes the write fail half way, as a full disk would,
    // even for root.
    struct rlimit old {};
    // The limit belongs to the whole process, so the old one is kept here and put back after the
    // single save that needs it.
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    struct rlimit small = old;
    // Only the soft limit is lowered. The hard limit stays as it was, so a process without
    // privileges can raise the soft one again.
    small.rlim_cur = 4096;
    // Writing past the limit sends SIGXFSZ, which by default ends the process. With the signal
    // ignored the write returns an error instead, and the document can report it.
    auto* pOldHandler = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    QString strError;
    // The result is only stored here. Checks wait until limit and handler are restored, so a
    // failing one cannot leave later tests with the 4096 byte limit.
    const bool bSaved = m_doc.OnSaveDocument(strPath, &strError);
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, pOldHandler);
    EXPECT_FALSE(bSaved);
    EXPECT_TRUE(strError.startsWith("Failed to save document. ")) << strError.toStdString();
    EXPECT_GT(strError.size(), QString("Failed to save document. ").size()) << "and says why";
    // The old content must be there byte for byte, so the new text cannot have been written
    // straight over the file.
    EXPECT_EQ(ReadAll(strPath), "{\\rtf1 old content}");
    // After a failed save the text still has changes that are on no disk, so the flag has to stay
    // set.
    EXPECT_TRUE(m_doc.IsModified());
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files), QStringList{"keep.rtf"})
        << "no temporary file is left behind";
}

TEST_F(DocTest, SaveToAFolderPathFailsWithoutLosingTheText) {
    m_view.AppendText("precious", 8, RGB(128, 0, 0));
    QString strError;
    // The path names an existing folder, which cannot be written as a file whoever runs the test,
    // so this needs no change of permissions.
    EXPECT_FALSE(m_doc.OnSaveDocument(m_dir.path(), &strError));
    EXPECT_TRUE(strError.startsWith("Failed to save document. ")) << strError.toStdString();
    EXPECT_GT(strError.size(), QString("Failed to save document. ").size()) << "and says why";
    EXPECT_EQ(Text(), "precious");
}

// What File Open makes of a file's bytes: RTF by the reader's rule, text in
// the first encoding that fits, or a refusal that says why.
struct OpenCase {
    const char* pszName;
    QByteArray content;
    // When false the file is not written, and the open meets a path with nothing behind it.
    bool bCreate;
    // Compared only when pszReason is null; a refused row expects the earlier text "kept" instead.
    QByteArray text;  // the text shown, UTF-8
    // Refused: the line after "Failed to open document.", %1 the path; or,
    // starting with a space, the system's reason on the same line.
    const char* pszReason;
    // The format the document must report after opening, which is also the one a later plain Save
    // uses.
    bool bRtf = false;
    // Passed to SetFileSizeLimit only when above zero, so the other rows run with the limit the
    // document starts with.
    qint64 nFileLimit = 0;  // 0: the default
};

// Failures name the row rather than dump its bytes.
void PrintTo(const OpenCase& row, std::ostream* pOut) {
    *pOut << row.pszName;
}

// Text is decoded in pieces of 128 KiB, so a line end or a character across
// the seam must stay whole.
constexpr qsizetype kSeam = 128 * 1024;

// Text of short lines, exactly this long: short, since laying out one very
// long paragraph would take the view far longer than reading it.
QByteArray ShortLines(qsizetype nBytes) {
    // Lines of 64 bytes are added until the length is reached or passed, then the surplus is cut.
    // For kSeam - 1, which is 131071, 2048 lines give 131072 bytes and the cut takes the last
    // "\n", so the text ends in "x". Whatever a row adds next starts at the last byte of the first
    // piece.
    QByteArray text;
    text.reserve(nBytes);
    while (text.size() < nBytes) text += QByteArray(63, 'x') + '\n';
    text.truncate(nBytes);
    return text;
}

class OpenCases : public DocTest, public ::testing::WithParamInterface<OpenCase> {
protected:
    // The rows speak of a UTF-8 locale, whatever the one the tests run in.
    void SetUp() override {
        DocTest::SetUp();
        // setlocale returns a pointer to storage that a later call may overwrite, so the name is
        // copied into a string before the locale is changed.
        m_strOldLocale = setlocale(LC_CTYPE, nullptr);
        // A failed setlocale leaves the locale as it was. The skip passes over the test body but
        // not TearDown, which then sets the same locale again.
        if (setlocale(LC_CTYPE, "C.UTF-8") == nullptr) GTEST_SKIP() << "no C.UTF-8 locale";
    }
    // The locale belongs to the process, so leaving it changed would alter how later tests decode
    // text.
    void TearDown() override { setlocale(LC_CTYPE, m_strOldLocale.c_str()); }
    std::string m_strOldLocale;
};

TEST_P(OpenCases, OpenAsRtfOrTextOrSayWhyNot) {
    const OpenCase& row = GetParam();
    // This text serves both outcomes: after a refusal it must still be there alone, and after a
    // successful open nothing of it may be left.
    m_view.AppendText("kept", 4, RGB(128, 0, 0));
    // Rows with RTF and rows with plain text share this name, so the format has to be told from
    // the content and not from the extension.
    const QString strPath = Path("file.log");
    if (row.bCreate) WriteAll(strPath, row.content);
    if (row.nFileLimit > 0) m_doc.SetFileSizeLimit(row.nFileLimit);
    QString strError;
    const bool bOpened = m_doc.OnOpenDocument(strPath, &strError);
    // The first character of pszReason picks the form. A leading space means the reason follows on
    // the same line, as in "Failed to open document. No such file or directory."; otherwise it
    // starts a new line and %1 is replaced by the path.
    if (row.pszReason != nullptr) {
        EXPECT_FALSE(bOpened);
        // A file that cannot be read at all says why in the system's words.
        EXPECT_EQ(strError, *row.pszReason == ' '
                                ? "Failed to open document." + QString::fromUtf8(row.pszReason)
                                : "Failed to open document.\n" +
                                      QString::fromUtf8(row.pszReason).arg(strPath));
        // A refusal must leave the document as it was: the text, the title and the format that a
        // later Save would use.
        EXPECT_EQ(Text(), "kept");
        EXPECT_EQ(m_doc.GetTitle(), "Untitled");
        EXPECT_EQ(m_doc.GetFileFormat(), CTellarcDoc::FileFormat::Rtf);
        return;
    }
    ASSERT_TRUE(bOpened) << strError.toStdString();
    EXPECT_EQ(Text(), QString::fromUtf8(row.text));
    EXPECT_EQ(m_doc.GetTitle(), "file.log");
    EXPECT_FALSE(m_doc.IsModified());
    EXPECT_EQ(m_doc.GetFileFormat(),
              row.bRtf ? CTellarcDoc::FileFormat::Rtf : CTellarcDoc::FileFormat::PlainText);
    // Empty text has no character whose format could be asked for, and RTF brings its own colours,
    // so both are left out.
    if (!row.bRtf && !Text().isEmpty()) {
        QTextCursor cursor(m_doc.GetTextDocument());
        cursor.setPosition(1);
        // NoBrush means that no foreground is set at all, which differs from one set to black: the
        // text then follows the view's own colour.
        EXPECT_EQ(cursor.charFormat().foreground().style(), Qt::NoBrush)
            << "text is in the default colour, not the received one";
    }
}

// In CrLfAcrossTheSeam the "\r" is the last byte of the first piece and the "\n" the first of the
// second; pieces decoded on their own would give two line ends. CharacterAcrossTheSeam splits C3
// A9 in the same way. C0 AF is an overlong form that UTF-8 forbids, so it is read as two Latin-1
// characters. The size limit is inclusive: with a limit of 10, ten bytes open and eleven are
// refused. The binary row gives its length, 10, because a plain literal would end at its first
// NUL.
INSTANTIATE_TEST_SUITE_P(
    Doc, OpenCases,
    ::testing::Values(
        OpenCase{"Utf8", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\n", true,
                 "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\n", nullptr},
        OpenCase{"Utf8WithByteOrderMark", "\xEF\xBB\xBFhello\n", true, "hello\n", nullptr},
        OpenCase{"Latin1InAUtf8Locale", "caf\xE9 na\xEFve\r\n", true, "caf\xC3\xA9 na\xC3\xAFve\n",
                 nullptr},
        OpenCase{"OverlongUtf8IsLatin1", "\xC0\xAF", true, "\xC3\x80\xC2\xAF", nullptr},
        OpenCase{"CrLf", "a\r\nb\r\n", true, "a\nb\n", nullptr},
        OpenCase{"LoneCr", "a\rb\r", true, "a\nb\n", nullptr},
        OpenCase{"MixedLineEnds", "a\r\n\r\nb\rc\n\nd", true, "a\n\nb\nc\n\nd", nullptr},
        OpenCase{"CrLfAcrossTheSeam", ShortLines(kSeam - 1) + "\r\ny", true,
                 ShortLines(kSeam - 1) + "\ny", nullptr},
        OpenCase{"CharacterAcrossTheSeam", ShortLines(kSeam - 1) + "\xC3\xA9", true,
                 ShortLines(kSeam - 1) + "\xC3\xA9", nullptr},
        OpenCase{"Empty", "", true, "", nullptr},
        OpenCase{"TerminalControls", "a\tb\f\x1B[0m", true, "a\tb\f\x1B[0m", nullptr},
        OpenCase{"AFewStrayControls", "ding\x07 back\x08", true, "ding\x07 back\x08", nullptr},
        OpenCase{"Rtf", "{\\rtf1\\ansi {\\colortbl;\\red0\\green0\\blue255;}\\cf1 hello\\par}",
                 true, "hello", nullptr, true},
        OpenCase{"RtfAfterByteOrderMarkAndSpace", "\xEF\xBB\xBF \r\n{\\rtf1 hi}", true, "hi",
                 nullptr, true},
        OpenCase{"RtfCutShortKeepsWhatWasRead", "{\\rtf1 partial", true, "partial", nullptr, true},
        OpenCase{"BinaryWithNulBytes",
                 QByteArray("\x89PNG\r\n\x1a\n\0\0", 10),
                 true,
                 {},
                 "%1 holds neither rich text nor plain text: it looks like binary data."},
        OpenCase{"ManyControlCharacters",
                 QByteArray(20, '\x01'),
                 true,
                 {},
                 "%1 holds neither rich text nor plain text: it looks like binary data."},
        OpenCase{"Missing", {}, false, {}, " No such file or directory."},
        OpenCase{"AtTheSizeLimit", "0123456789", true, "0123456789", nullptr, false, 10},
        OpenCase{"OverTheSizeLimit",
                 "0123456789X",
                 true,
                 {},
                 "%1 is too large to open: it is 11 bytes, and the largest file that can be "
                 "opened is 10 bytes.",
                 false,
                 10}),
    [](const auto& row) { return row.param.pszName; });

// In a locale whose character set is not UTF-8, text that is not UTF-8 is
// read in that set. The locale is built for the test, in a folder of its own.
class LocaleText : public DocTest {
protected:
    // Runs once for the suite, before its first test, so the tests share one built locale. A
    // failure here is only noted in s_bBuilt, and each test then skips itself.
    static void SetUpTestSuite() {
        s_pLocales = new QTemporaryDir;
        QProcess localedef;
        localedef.start("localedef",
                        {"-i", "ru_RU", "-f", "KOI8-R", s_pLocales->filePath("ru_RU.KOI8-R")});
        // waitForFinished also returns false when the program could not be started, so a machine
        // without localedef skips the test rather than failing it. The wait ends after 30 seconds.
        s_bBuilt = localedef.waitForFinished(30000) && localedef.exitCode() == 0;
    }
    static void TearDownTestSuite() {
        // Deleting the object removes the folder with the built locale. The null pointer lets the
        // suite be set up again in the same process.
        delete s_pLocales;
        s_pLocales = nullptr;
    }
    void SetUp() override {
        DocTest::SetUp();
        if (!s_bBuilt) GTEST_SKIP() << "localedef could not build a KOI8-R locale";
        m_strOldLocale = setlocale(LC_CTYPE, nullptr);
        // LOCPATH tells the C library which folder to search for locales. qgetenv returns a null
        // array when the variable is not set, and the restore below depends on telling that apart
        // from an empty value.
        const QByteArray oldPath = qgetenv("LOCPATH");
        qputenv("LOCPATH", QFile::encodeName(s_pLocales->path()));
        // The locale is loaded during this call, so LOCPATH is needed only around it and is put
        // back before anything else runs.
        const bool bSet = setlocale(LC_CTYPE, "ru_RU.KOI8-R") != nullptr;
        // A variable that was not set is removed again instead of being set to an empty value,
        // which is a different state.
        if (oldPath.isNull())
            qunsetenv("LOCPATH");
        else
            qputenv("LOCPATH", oldPath);
        // Tells TearDown that the locale really was changed.
        m_bSet = bSet;
        if (!bSet) GTEST_SKIP() << "the KOI8-R locale cannot be used";
    }
    void TearDown() override {
        // TearDown also runs after a skipped SetUp. When the skip came before m_strOldLocale was
        // filled there is no name to go back to, so the flag decides.
        if (m_bSet) setlocale(LC_CTYPE, m_strOldLocale.c_str());
    }

    // Static because the suite's set-up and tear-down have no test object, and a pointer so that
    // the folder lives exactly between those two calls.
    static inline QTemporaryDir* s_pLocales = nullptr;
    static inline bool s_bBuilt = false;
    std::string m_strOldLocale;
    bool m_bSet = false;
};

TEST_F(LocaleText, IsReadInTheLocalesCharacterSetUnlessItIsUtf8) {
    // F0 opens a UTF-8 sequence of four bytes, but D2 is not a continuation byte. The bytes
    // therefore fail as UTF-8, and the locale's character set gets its turn.
    WriteAll(Path("koi8.log"), "\xF0\xD2\xC9\xD7\xC5\xD4\n");  // "Privet" in Cyrillic, KOI8-R
    ASSERT_TRUE(m_doc.OnOpenDocument(Path("koi8.log")));
    EXPECT_EQ(Text(), QString::fromUtf8("\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82\n"));

    // The same word in UTF-8 would be valid KOI8-R too; UTF-8 is tried first.
    WriteAll(Path("utf8.log"), "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82\n");
    ASSERT_TRUE(m_doc.OnOpenDocument(Path("utf8.log")));
    EXPECT_EQ(Text(), QString::fromUtf8("\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82\n"));
}

// A text saved as plain text is exactly its characters, one "\n" per line
// end; colours and pictures stay behind. Opened again, it is the same text,
// and a plain Save keeps it plain text.
TEST_F(DocTest, SavedAsTextOpensAgainAsTheSameText) {
    // Mixes characters of three and four UTF-8 bytes with a CR LF, so the test covers line end
    // conversion and characters outside the basic plane together.
    const QByteArray received = "received \xE4\xB8\xAD\xE6\x96\x87 \xF0\x9F\x98\x80\r\n";
    // The length is in bytes, not characters, so it is taken from the array instead of being
    // counted by hand.
    m_view.AppendText(received.constData(), int(received.size()), RGB(128, 0, 0));
    QTextCursor cursor(m_doc.GetTextDocument());
    // The cursor moves along with what it inserts, so each later insertion lands behind the one
    // before it.
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(QString::fromUtf8("typed na\xC3\xAFve caf\xC3\xA9\tcol\n"));
    QImage image(4, 4, QImage::Format_RGB32);
    image.fill(Qt::green);
    CTellarcCntrItem* pItem = m_doc.CreateClientItem(nullptr);
    // The item is given its picture first and is put into the text afterwards by InsertAt.
    ASSERT_TRUE(pItem->SetEmbeddedImage(image));
    cursor.insertText("before ");
    pItem->InsertAt(cursor);
    cursor.insertText(" after");
    // QChar::LineSeparator breaks the line inside one paragraph. Plain text has no such
    // distinction, so it is saved as "\n" like any other line end.
    cursor.insertText(QString(QChar::LineSeparator) + "soft break\n");

    // The picture leaves nothing behind, not even a placeholder: "before " and " after" meet,
    // which gives two spaces in a row.
    const QByteArray expected =
        "received \xE4\xB8\xAD\xE6\x96\x87 \xF0\x9F\x98\x80\n"
        "typed na\xC3\xAFve caf\xC3\xA9\tcol\n"
        "before  after\nsoft break\n";
    const QString strPath = Path("notes.txt");
    QString strError;
    // Naming a format here also makes it the document's format from now on, as the check of
    // GetFileFormat below shows.
    ASSERT_TRUE(m_doc.OnSaveDocument(strPath, CTellarcDoc::FileFormat::PlainText, &strError))
        << strError.toStdString();
    EXPECT_EQ(ReadAll(strPath), expected);
    EXPECT_EQ(m_doc.GetFileFormat(), CTellarcDoc::FileFormat::PlainText);
    EXPECT_EQ(m_doc.GetTitle(), "notes.txt");
    EXPECT_FALSE(m_doc.IsModified());

    CTellarcDoc reopened;
    ASSERT_TRUE(reopened.OnOpenDocument(strPath, &strError)) << strError.toStdString();
    EXPECT_EQ(reopened.GetTextDocument()->toPlainText(), QString::fromUtf8(expected));
    EXPECT_EQ(reopened.GetFileFormat(), CTellarcDoc::FileFormat::PlainText);
    // A new cursor stands at position 0, so the word goes in front of the whole text.
    QTextCursor(reopened.GetTextDocument()).insertText("more ");
    // No format is passed, so the save uses the one that opening the file found.
    ASSERT_TRUE(reopened.OnSaveDocument(strPath, &strError)) << strError.toStdString();
    EXPECT_EQ(ReadAll(strPath), "more " + expected) << "a plain Save keeps the file plain text";
}

TEST_F(DocTest, NewDocumentSavesAsRtfUntilSavedAsText) {
    m_view.AppendText("line", 4, RGB(128, 0, 0));
    // No format is named, so the save falls back on the document's own, which is RTF for a
    // document that was neither opened nor saved as text.
    ASSERT_TRUE(m_doc.OnSaveDocument(Path("first")));
    EXPECT_TRUE(ReadAll(Path("first")).startsWith("{\\rtf1"));
    ASSERT_TRUE(m_doc.OnSaveDocument(Path("second"), CTellarcDoc::FileFormat::PlainText));
    // Again no format is named, but the second save has made the document plain text, so this file
    // holds just the four letters.
    ASSERT_TRUE(m_doc.OnSaveDocument(Path("third")));
    EXPECT_EQ(ReadAll(Path("third")), "line");
    // A new document goes back to RTF; otherwise the choice made for the last file would carry
    // over to the next one.
    m_doc.OnNewDocument();
    EXPECT_EQ(m_doc.GetFileFormat(), CTellarcDoc::FileFormat::Rtf);
}

TEST_F(DocTest, OpeningReplacesTheWholeTextAndAppendsFollowIt) {
    const QString strPath = Path("in.rtf");
    WriteAll(strPath, "{\\rtf1\\ansi {\\colortbl;\\red0\\green0\\blue255;}\\cf1 loaded\\par}");
    m_view.AppendText("old text", 8, RGB(128, 0, 0));
    ASSERT_TRUE(m_doc.OnOpenDocument(strPath));
    // Fails if opening gave the document another QTextDocument that the view did not take over.
    // The view would then show, and append to, the wrong text.
    EXPECT_EQ(m_view.document(), m_doc.GetTextDocument()) << "the view shows the opened text";
    EXPECT_FALSE(Text().contains("old text"));
    // Text received after the open has to go behind the loaded text, not to a position remembered
    // from the replaced one.
    m_view.AppendText("arrived", 7, RGB(128, 0, 0));
    EXPECT_TRUE(Text().startsWith("loaded"));
    EXPECT_TRUE(Text().endsWith("arrived"));
}

TEST_F(DocTest, PicturesBecomeItemsAndSurviveARoundTrip) {
    QImage image(7, 5, QImage::Format_RGB32);
    image.fill(QColor(10, 200, 30));
    CTellarcCntrItem* pItem = m_doc.CreateClientItem(nullptr);
    ASSERT_TRUE(pItem->SetEmbeddedImage(image));
    QTextCursor cursor(m_doc.GetTextDocument());
    cursor.movePosition(QTextCursor::End);
    pItem->InsertAt(cursor);
    // The item created above is the one in the list; putting it into the text must not add a
    // second.
    ASSERT_EQ(m_doc.GetItems().size(), 1u);

    const QString strPath = Path("pic.rtf");
    ASSERT_TRUE(m_doc.OnSaveDocument(strPath));
    CTellarcDoc reopened;
    ASSERT_TRUE(reopened.OnOpenDocument(strPath));
    ASSERT_EQ(reopened.GetItems().size(), 1u) << "one item per picture in the opened text";
    const QTextImageFormat fmt = reopened.GetItems().front()->GetFormat();
    // The text holds only a name for the picture. The pixels are kept as a resource of the
    // document under that name, so the lookup goes through the item's format.
    const QImage back = reopened.GetTextDocument()
                            ->resource(QTextDocument::ImageResource, QUrl(fmt.name()))
                            .value<QImage>();
    ASSERT_FALSE(back.isNull());
    EXPECT_EQ(back.size(), image.size());
    // The colour must match exactly, so the picture has to be stored without loss.
    EXPECT_EQ(back.pixelColor(3, 2), QColor(10, 200, 30));
}

TEST_F(DocTest, LinkedPictureIsShownFromItsPathAndRefreshedOnOpen) {
    const QString strPicture = Path("linked.png");
    QImage red(4, 4, QImage::Format_RGB32);
    red.fill(Qt::red);
    ASSERT_TRUE(red.save(strPicture));
    CTellarcCntrItem* pItem = m_doc.CreateClientItem(nullptr);
    // A linked item gets a path instead of pixels, and that path is what the saved file refers to.
    ASSERT_TRUE(pItem->SetLinked(strPicture));
    QTextCursor cursor(m_doc.GetTextDocument());
    pItem->InsertAt(cursor);
    const QString strPath = Path("linked.rtf");
    ASSERT_TRUE(m_doc.OnSaveDocument(strPath));
    // INCLUDEPICTURE is the RTF field that names a picture file, which shows that the link itself
    // was saved.
    EXPECT_TRUE(ReadAll(strPath).contains("INCLUDEPICTURE"));

    QImage blue(4, 4, QImage::Format_RGB32);
    blue.fill(Qt::blue);
    ASSERT_TRUE(blue.save(strPicture));  // the linked file changes meanwhile
    CTellarcDoc reopened;
    ASSERT_TRUE(reopened.OnOpenDocument(strPath));
    ASSERT_EQ(reopened.GetItems().size(), 1u);
    const QTextImageFormat fmt = reopened.GetItems().front()->GetFormat();
    // The picture must still be a link after reopening. Had it become an embedded one, the next
    // save would freeze its present pixels into the file.
    EXPECT_EQ(fmt.intProperty(tellarc::kPictureKind),
              static_cast<int>(tellarc::PictureKind::Linked));
    const QImage shown = reopened.GetTextDocument()
                             ->resource(QTextDocument::ImageResource, QUrl(fmt.name()))
                             .value<QImage>();
    ASSERT_FALSE(shown.isNull());
    // Blue can only come from reading the path again at open; red would mean that old pixels had
    // been saved or kept.
    EXPECT_EQ(shown.pixelColor(1, 1), QColor(Qt::blue));
}

// Files with pictures, written as another program would write them.
struct PictureFile {
    const char* pszName;
    bool bEmbedded;
    bool bLinked;
};

// Each row writes a file with no picture, an embedded one, a linked one or both, so the test can
// compare the number of items with the row's flags.
class OpenedPictures : public DocTest, public ::testing::WithParamInterface<PictureFile> {
protected:
    // Makes the PNG bytes in memory, 4 by 3 pixels to agree with the \picw4\pich3 that WriteFile
    // puts in front of them.
    static QByteArray Png(const QColor& color) {
        QImage image(4, 3, QImage::Format_RGB32);
        image.fill(color);
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        return png;
    }
    QString WriteFile() {
        QByteArray rtf = "{\\rtf1\\ansi before ";
        if (GetParam().bEmbedded)
            rtf += "{\\pict\\pngblip\\picw4\\pich3 " + Png(Qt::green).toHex() + "}";
        if (GetParam().bLinked) {
            const QString strPicture = Path("shown.png");
            // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used
            // in a function that returns one.
            EXPECT_TRUE(QImage::fromData(Png(Qt::red)).save(strPicture));
            // The field's result part is empty, so the picture can be had only from the file the
            // field names.
            rtf += "{\\field{\\*\\fldinst INCLUDEPICTURE \"" + strPicture.toUtf8() +
                   "\"}{\\fldrslt }}";
        }
        rtf += " after\\par}";
        const QString strPath = Path("pictures.rtf");
        WriteAll(strPath, rtf);
        return strPath;
    }
};

TEST_P(OpenedPictures, AreNoEditUntilTheUserMakesOne) {
    ASSERT_TRUE(m_doc.OnOpenDocument(WriteFile()));
    // Gives 0, 1 or 2, one for each kind of picture the row puts into the file.
    const size_t nPictures = (GetParam().bEmbedded ? 1 : 0) + (GetParam().bLinked ? 1 : 0);
    ASSERT_EQ(m_doc.GetItems().size(), nPictures);
    EXPECT_FALSE(m_doc.IsModified());
    // Items are attached to the pictures after their text is loaded. If that went onto the undo
    // stack, the user's first Undo would strip a picture of its item.
    EXPECT_FALSE(m_doc.GetTextDocument()->isUndoAvailable()) << "giving pictures items is no edit";

    QTextCursor cursor(m_doc.GetTextDocument());
    // Shows that the modified flag still reacts, so the clean state above does not come from
    // change tracking left switched off.
    cursor.insertText("typed ");
    EXPECT_TRUE(m_doc.IsModified());
}

INSTANTIATE_TEST_SUITE_P(Doc, OpenedPictures,
                         ::testing::Values(PictureFile{"None", false, false},
                                           PictureFile{"Embedded", true, false},
                                           PictureFile{"Linked", false, true},
                                           PictureFile{"EmbeddedAndLinked", true, true}),
                         [](const auto& row) { return row.param.pszName; });

// The view draws a large photo from a copy scaled to its shown size; what a
// save writes is still the photo as the file brought it.
TEST_F(DocTest, PictureShownSmallerIsSavedFromItsOriginalBytes) {
    QImage photo(600, 400, QImage::Format_RGB32);
    photo.fill(QColor(200, 40, 40));
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    // JPEG loses detail, so decoding and encoding again would be likely to give other bytes.
    // Comparing bytes at the end therefore tells a kept original from a rewritten one.
    ASSERT_TRUE(photo.save(&buffer, "JPEG"));
    // 1500 by 1000 twips: shown at 100 by 67 pixels.
    WriteAll(Path("photo.rtf"),
             "{\\rtf1\\ansi{\\pict\\jpegblip\\picw600\\pich400"
             "\\picwgoal1500\\pichgoal1000 " +
                 jpeg.toHex() + "}\\par}");
    ASSERT_TRUE(m_doc.OnOpenDocument(Path("photo.rtf")));
    m_view.resize(400, 300);
    QImage screen(m_view.size(), QImage::Format_ARGB32);
    // Drawing three times with one scaling shows that the scaled copy is reused instead of being
    // made for each paint.
    for (int i = 0; i < 3; ++i) m_view.render(&screen);
    // Fatal, because the check on the saved bytes means something only if a scaled copy was really
    // in use.
    ASSERT_EQ(m_view.GetPictureScalings(), 1);

    ASSERT_TRUE(m_doc.OnSaveDocument(Path("saved.rtf")));
    CTellarcDoc reopened;
    ASSERT_TRUE(reopened.OnOpenDocument(Path("saved.rtf")));
    ASSERT_EQ(reopened.GetItems().size(), 1u);
    // kPictureData holds the picture's encoded bytes as the file gave them, so equality proves
    // that neither the scaled copy nor a new encoding was saved.
    EXPECT_EQ(
        reopened.GetItems().front()->GetFormat().property(tellarc::kPictureData).toByteArray(),
        jpeg);
}

}  // namespace

namespace {

// What File Open must not read: things that are no regular file are refused
// by name at once, without waiting on them and without touching the text.
struct NotAFile {
    const char* pszName;
    // Creates the thing in the test's folder, or names an existing one, and returns its path. An
    // empty path means it could not be made.
    QString (*make)(const QTemporaryDir& dir);
};

class NotRegularFiles : public DocTest, public ::testing::WithParamInterface<NotAFile> {};

TEST_P(NotRegularFiles, AreRefusedByName) {
    m_view.AppendText("kept", 4, RGB(128, 0, 0));
    const QString strPath = GetParam().make(m_dir);
    // Stops the test when the thing could not be made; the open would otherwise fail for a reason
    // this test is not about.
    ASSERT_FALSE(strPath.isEmpty());
    QString strError;
    EXPECT_FALSE(m_doc.OnOpenDocument(strPath, &strError));
    // The message names the path that was asked for, so for a link it is the link and not what it
    // points to.
    EXPECT_EQ(strError, "Failed to open document.\n" + strPath + " is not a regular file.");
    EXPECT_EQ(Text(), "kept");
    EXPECT_EQ(m_doc.GetTitle(), "Untitled");
    // A refusal has to end the loading state as well, not only return false.
    EXPECT_FALSE(m_doc.IsLoading());
}

// Opening a fifo for reading normally waits until someone opens it for writing. Nobody does here,
// so a document that simply opened it would hang the test.
QString MakeFifo(const QTemporaryDir& dir) {
    const QString strPath = dir.filePath("channel");
    return mkfifo(QFile::encodeName(strPath).constData(), 0600) == 0 ? strPath : QString();
}

// A closed socket leaves its name in the folder.
QString MakeSocket(const QTemporaryDir& dir) {
    const QString strPath = dir.filePath("listener");
    const QByteArray path = QFile::encodeName(strPath);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path is a small fixed array. The test is >= rather than > to keep one byte for the
    // closing NUL, which the zero-initialised address already holds.
    if (path.size() >= qsizetype(sizeof(address.sun_path))) return {};
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    // bind is what creates the name in the folder; listening is not needed, since nobody connects.
    const bool bBound =
        fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    // Closed whether or not bind succeeded, so the descriptor does not leak. The name stays behind
    // as the thing to open.
    if (fd >= 0) close(fd);
    return bBound ? strPath : QString();
}

// LinkToFifo shows that a link is judged by its target, although its own name ends in .rtf.
// EndlessDevice has no end of file, so reading until the end would not finish.
INSTANTIATE_TEST_SUITE_P(
    Doc, NotRegularFiles,
    ::testing::Values(NotAFile{"Folder", [](const QTemporaryDir& dir) { return dir.path(); }},
                      NotAFile{"Fifo", MakeFifo},
                      NotAFile{"LinkToFifo",
                               [](const QTemporaryDir& dir) {
                                   const QString strLink = dir.filePath("link.rtf");
                                   return QFile::link(MakeFifo(dir), strLink) ? strLink : QString();
                               }},
                      NotAFile{"EndlessDevice",
                               [](const QTemporaryDir&) { return QStringLiteral("/dev/zero"); }},
                      NotAFile{"Socket", MakeSocket}),
    [](const auto& row) { return row.param.pszName; });

// Stands in for the progress dialog: text arrives from the channel at its
// first call, as it would while the dialog runs events, and the user cancels
// at the call the row names.
class ScriptedProgress : public tellarc::ILoadProgress {
public:
    // Left empty, it means that the user does not cancel.
    std::function<bool(qint64 nDone, qint64 nTotal)> cancelWhen;
    std::function<void()> onFirstCall;
    int nCalls = 0;
    // Starts below zero so that a first report of 0 does not count as going backwards.
    qint64 nLastDone = -1;
    qint64 nLastTotal = 0;
    bool bBackwards = false;

    // Returning true lets the load go on and false cancels it. The first-call hook runs before the
    // cancel test, so text arrives even in the row that cancels at once.
    bool Advance(qint64 nDone, qint64 nTotal) override {
        if (nCalls++ == 0 && onFirstCall) onFirstCall();
        // Compared before nLastDone is updated, and kept once set, so a single step back anywhere
        // in the load is still seen at the end.
        bBackwards |= nDone < nLastDone;
        nLastDone = nDone;
        nLastTotal = nTotal;
        return !(cancelWhen && cancelWhen(nDone, nTotal));
    }
};

struct LoadCase {
    const char* pszName;
    // A plain function pointer is enough, since the rows' lambdas capture nothing.
    bool (*cancelWhen)(qint64 nDone, qint64 nTotal);  // null: never
    bool bOpens;
    bool bText = false;  // a plain text file rather than RTF
};

class LongLoads : public DocTest, public ::testing::WithParamInterface<LoadCase> {
protected:
    // The plain text is 20000 lines of 11 bytes, 220,000 bytes, so it spans more than one piece of
    // 128 KiB. The RTF has 23 bytes a line, about 460,000. Both use the same name, so the content
    // alone decides the format.
    QString WriteLongFile() {
        if (GetParam().bText) {
            QByteArray text;
            for (int i = 0; i < 20000; ++i) text += "word more\r\n";
            WriteAll(Path("long.rtf"), text);
            return Path("long.rtf");
        }
        QByteArray rtf = "{\\rtf1\\ansi ";
        for (int i = 0; i < 20000; ++i) rtf += "{\\b word} \\i0 more\\par\n";
        rtf += "}";
        WriteAll(Path("long.rtf"), rtf);
        return Path("long.rtf");
    }
};

TEST_P(LongLoads, EndOrCancelAndKeepWhatArrivedMeanwhile) {
    m_view.AppendText("kept\n", 5, RGB(128, 0, 0));
    // Set by hand so that the cancelled rows can check that a cancel does not clear the flag.
    m_doc.SetModifiedFlag(true);
    // The recorder is shared by the tests, so messages from earlier ones are dropped before this
    // one expects none.
    MessageRecorder::Clear();
    ScriptedProgress progress;
    // A null function pointer makes an empty std::function, which Advance takes as no cancel.
    progress.cancelWhen = GetParam().cancelWhen;
    // Runs inside OnOpenDocument, at its first report. The append therefore reaches the document
    // while it is loading, and the new text must neither be lost nor end up inside the loaded
    // text.
    progress.onFirstCall = [this] {
        EXPECT_TRUE(m_doc.IsLoading());
        m_view.AppendText("arrived", 7, RGB(0, 0, 200));
    };
    // Starts non-empty so that the check after a cancel proves the document cleared it, and not
    // merely that nothing wrote to it.
    QString strError = "untouched";
    const bool bOpened = m_doc.OnOpenDocument(WriteLongFile(), &strError, &progress);
    EXPECT_EQ(bOpened, GetParam().bOpens);
    EXPECT_FALSE(m_doc.IsLoading());
    EXPECT_FALSE(progress.bBackwards);
    EXPECT_TRUE(MessageRecorder::Messages().isEmpty());
    EXPECT_TRUE(Text().endsWith("arrived")) << "text that came during the load is not lost";
    if (GetParam().bOpens) {
        EXPECT_TRUE(Text().startsWith("word more\n"));
        EXPECT_EQ(progress.nLastDone, progress.nLastTotal) << "the bar reaches its end";
        EXPECT_EQ(m_doc.GetTitle(), "long.rtf");
    } else {
        EXPECT_TRUE(strError.isEmpty()) << "a cancel is no error to show";
        // The old text comes first and the arrived text follows it, with nothing of the file that
        // was half read.
        EXPECT_EQ(Text(), "kept\narrived");
        EXPECT_EQ(m_doc.GetTitle(), "Untitled");
        EXPECT_TRUE(m_doc.IsModified());
    }
}

// One row cancels at the very first report. The others wait until more than half of the total is
// done, so the load is well under way when it has to be given up.
INSTANTIATE_TEST_SUITE_P(
    Doc, LongLoads,
    ::testing::Values(
        LoadCase{"Completes", nullptr, true},
        LoadCase{"CancelledWhileReadingTheFile", [](qint64, qint64) { return true; }, false},
        LoadCase{"CancelledWhileReadingTheText",
                 [](qint64 nDone, qint64 nTotal) { return nDone > nTotal / 2; }, false},
        LoadCase{"TextCompletes", nullptr, true, true},
        LoadCase{"TextCancelledWhileReadingTheText",
                 [](qint64 nDone, qint64 nTotal) { return nDone > nTotal / 2; }, false, true}),
    [](const auto& row) { return row.param.pszName; });

// The reader stops at the document's character limit; the user is told how
// much of the file was left out.
struct LimitCase {
    const char* pszName;
    const char* pszBody;
    // Counted in UTF-16 units, as QString counts, so a character outside the basic plane uses two.
    qsizetype nLimit;
    const char* pszShown;
    const char* pszLeftOut;  // null: nothing is said
    bool bText = false;      // the body is a plain text file of its own
};

class CharacterLimit : public DocTest, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(CharacterLimit, KeepsTheStartAndSaysHowMuchWasLeftOut) {
    const char* pszName = GetParam().bText ? "big.log" : "big.rtf";
    WriteAll(Path(pszName), GetParam().bText
                                ? QByteArray(GetParam().pszBody)
                                : QByteArray("{\\rtf1\\ansi ") + GetParam().pszBody + "}");
    // Set before opening, since the limit is applied while the file is read.
    m_doc.SetCharLimit(GetParam().nLimit);
    // Reaching the limit is no failure: the open succeeds, and what was cut is told through
    // GetOpenNotice.
    ASSERT_TRUE(m_doc.OnOpenDocument(Path(pszName)));
    EXPECT_EQ(Text(), QString::fromUtf8(GetParam().pszShown));
    EXPECT_FALSE(m_doc.IsModified());
    const QString strNotice = m_doc.GetOpenNotice();
    if (GetParam().pszLeftOut == nullptr) {
        EXPECT_TRUE(strNotice.isEmpty()) << strNotice.toStdString();
    } else {
        EXPECT_TRUE(strNotice.startsWith(QString::fromLatin1(pszName) + ' '))
            << strNotice.toStdString();
        // The space in front of the number matters: without it, an expected "1" would also be
        // found in "11 characters".
        EXPECT_TRUE(strNotice.contains(QStringLiteral(" %1 characters").arg(GetParam().pszLeftOut)))
            << strNotice.toStdString();
    }
}

// The number left out is what lies beyond the limit: 16 characters with a limit of 10 leave 6. In
// TextCrLfCountsOne five digits, one line end and four digits fill the 10, so only the X is left
// out. In TextPairStaysWhole nine digits leave room for one unit but the pair needs two, so nine
// are shown and 2 are counted as left out.
INSTANTIATE_TEST_SUITE_P(
    Doc, CharacterLimit,
    ::testing::Values(
        LimitCase{"Fits", "0123456789", 10, "0123456789", nullptr},
        LimitCase{"OneOver", "0123456789X", 10, "0123456789", "1"},
        LimitCase{"ManyOver", "0123456789abcdef", 10, "0123456789", "6"},
        LimitCase{"TextFits", "0123456789", 10, "0123456789", nullptr, true},
        LimitCase{"TextManyOver", "0123456789abcdef", 10, "0123456789", "6", true},
        // A line end counts one character, whichever bytes made it.
        LimitCase{"TextCrLfCountsOne", "01234\r\n6789X", 10, "01234\n6789", "1", true},
        // A character outside the basic plane is two units: it
        // goes whole rather than half shown.
        LimitCase{"TextPairStaysWhole", "012345678\xF0\x9F\x98\x80", 10, "012345678", "2", true}),
    [](const auto& row) { return row.param.pszName; });

// The progress dialog: never for a short load, never without a window to
// show it over; once shown, its Cancel button stops the load.
struct DialogCase {
    const char* pszName;
    bool bOwner;     // a window to show it over
    // Slept between the two reports, so the second one comes either at once or after the dialog is
    // due.
    int nElapsedMs;  // before the second report
    bool bShown;
};

class ProgressDialog : public ::testing::TestWithParam<DialogCase> {};

TEST_P(ProgressDialog, ShowsOnlyForALongLoadOverAWindow) {
    QWidget owner;
    owner.show();
    tellarc::CLoadProgressDialog progress(QStringLiteral("Opening"),
                                          GetParam().bOwner ? &owner : nullptr);
    // The first report comes right after construction, so there must be no dialog yet, whatever
    // the row.
    EXPECT_TRUE(progress.Advance(1, 10));
    EXPECT_EQ(progress.GetDialog(), nullptr);
    QThread::msleep(GetParam().nElapsedMs);
    EXPECT_TRUE(progress.Advance(2, 10));
    // Fatal, because the lines below use the dialog's pointer.
    ASSERT_EQ(progress.GetDialog() != nullptr, GetParam().bShown);
    if (!GetParam().bShown) return;
    EXPECT_TRUE(progress.GetDialog()->isVisible());
    // Found by type, since the dialog's Cancel button is the push button it holds.
    QPushButton* pCancel = progress.GetDialog()->findChild<QPushButton*>();
    ASSERT_NE(pCancel, nullptr);
    // click() delivers its signal before it returns, so no event loop has to run before the next
    // report.
    pCancel->click();
    // The dialog does not stop the load by itself. It only remembers the cancel, and the loader
    // learns of it from the false returned by its next report.
    EXPECT_FALSE(progress.Advance(3, 10));
}

// The waits are built from kShowAfterMs with 50 ms to spare, so the rows still fit if that
// constant changes.
INSTANTIATE_TEST_SUITE_P(
    Doc, ProgressDialog,
    ::testing::Values(DialogCase{"ShortLoad", true, 0, false},
                      DialogCase{"LongLoad", true, tellarc::CLoadProgressDialog::kShowAfterMs + 50,
                                 true},
                      DialogCase{"LongLoadWithoutAWindow", false,
                                 tellarc::CLoadProgressDialog::kShowAfterMs + 50, false}),
    [](const auto& row) { return row.param.pszName; });

// Relies on the offscreen platform, which main chooses when QT_QPA_PLATFORM is not set already.
// The window counts as visible there, yet it must not be taken as an owner.
TEST(ProgressDialogOwner, NoneOnAPlatformWithoutAScreen) {
    QWidget shown;
    shown.show();
    EXPECT_EQ(tellarc::CLoadProgressDialog::FindOwnerWindow(), nullptr);
}

}  // namespace

namespace {

// Pictures the user brings in: pasted image data and dropped picture files
// are embedded; a file dropped with Ctrl+Shift is linked.
class PictureInputTest : public DocTest {
protected:
    // Sends the events of a real drag in their order, enter, move, drop, to the viewport, where a
    // scroll area receives them. sendEvent returns only after the event is handled, so the result
    // can be checked at once. The data stays the caller's to delete.
    void Drop(QMimeData* pData, Qt::KeyboardModifiers mods) {
        // Sized and shown first, so that the drop point (10, 10) lies inside the viewport.
        m_view.resize(400, 300);
        m_view.show();
        const QPointF pos(10, 10);
        QDragEnterEvent enter(pos.toPoint(), Qt::CopyAction, pData, Qt::LeftButton, mods);
        QCoreApplication::sendEvent(m_view.viewport(), &enter);
        QDragMoveEvent move(pos.toPoint(), Qt::CopyAction, pData, Qt::LeftButton, mods);
        QCoreApplication::sendEvent(m_view.viewport(), &move);
        QDropEvent drop(pos, Qt::CopyAction, pData, Qt::LeftButton, mods);
        QCoreApplication::sendEvent(m_view.viewport(), &drop);
    }
    QString SavePicture(const char* pszName, const QColor& color) {
        QImage image(6, 6, QImage::Format_RGB32);
        image.fill(color);
        const QString strPath = Path(pszName);
        EXPECT_TRUE(image.save(strPath));
        return strPath;
    }
    // Lists one kind per item in the document's order, so a single comparison checks both how many
    // items there are and what they are.
    QList<int> Kinds() const {
        QList<int> kinds;
        for (const auto& pItem : m_doc.GetItems())
            kinds << pItem->GetFormat().intProperty(tellarc::kPictureKind);
        return kinds;
    }
};

TEST_F(PictureInputTest, PastedImageIsEmbedded) {
    QImage image(5, 5, QImage::Format_RGB32);
    image.fill(Qt::green);
    auto* pData = new QMimeData;
    pData->setImageData(image);
    // The clipboard takes over the data and deletes it, so there is no delete here, unlike in the
    // drop tests.
    QGuiApplication::clipboard()->setMimeData(pData);
    m_view.paste();
    EXPECT_EQ(Kinds(), QList<int>{static_cast<int>(tellarc::PictureKind::Embedded)});
    // A picture takes up one character in the text, so exactly this one and nothing else was
    // pasted.
    EXPECT_EQ(Text(), QString(QChar::ObjectReplacementCharacter));
}

struct DropCase {
    const char* pszName;
    Qt::KeyboardModifiers mods;
    tellarc::PictureKind kind;
};

class PictureDrops : public PictureInputTest, public ::testing::WithParamInterface<DropCase> {};

TEST_P(PictureDrops, PictureFileBecomesOneItem) {
    auto* pData = new QMimeData;
    pData->setUrls({QUrl::fromLocalFile(SavePicture("drop.png", Qt::yellow))});
    Drop(pData, GetParam().mods);
    // Drag and drop events only point to the data and do not own it, so it is deleted here once
    // Drop has returned.
    delete pData;
    EXPECT_EQ(Kinds(), QList<int>{static_cast<int>(GetParam().kind)});
}

// The CtrlOnly row shows that linking needs both keys; with Ctrl alone the picture is embedded as
// in a plain drop.
INSTANTIATE_TEST_SUITE_P(
    Doc, PictureDrops,
    ::testing::Values(DropCase{"Plain", Qt::NoModifier, tellarc::PictureKind::Embedded},
                      DropCase{"CtrlOnly", Qt::ControlModifier, tellarc::PictureKind::Embedded},
                      DropCase{"CtrlShiftLinks", Qt::ControlModifier | Qt::ShiftModifier,
                               tellarc::PictureKind::Linked}),
    [](const auto& row) { return row.param.pszName; });

TEST_F(PictureInputTest, UnreadablePictureFileIsNamedAndLeavesNoItem) {
    MessageRecorder::Clear();
    const QString strPath = Path("broken.png");
    // The eight bytes are the real PNG signature and the rest is filler. The file looks like a
    // picture by name and by its start, and fails only when it is decoded.
    WriteAll(strPath, QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(64, 'z'));
    auto* pData = new QMimeData;
    pData->setUrls({QUrl::fromLocalFile(strPath)});
    Drop(pData, Qt::NoModifier);
    delete pData;
    EXPECT_TRUE(m_doc.GetItems().empty());
    // Fatal, because front() below needs an entry. Exactly one message is expected, so the user is
    // not told twice.
    ASSERT_EQ(MessageRecorder::Messages().size(), 1);
    EXPECT_TRUE(MessageRecorder::Messages().front().contains("broken.png"));
}

TEST_F(PictureInputTest, DroppedTextFileIsTextNotAPicture) {
    const QString strPath = Path("notes.txt");
    WriteAll(strPath, "plain words");
    auto* pData = new QMimeData;
    pData->setUrls({QUrl::fromLocalFile(strPath)});
    // The drag offers both a file URL and text, as a file manager may, so the view has to tell
    // from the file that this is no picture.
    pData->setText("dropped text");
    Drop(pData, Qt::NoModifier);
    delete pData;
    EXPECT_TRUE(m_doc.GetItems().empty());
}

}  // namespace
