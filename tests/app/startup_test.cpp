// Start-up: the command line, the settings written at exit, "Unregister",
// and the recent-file list.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMenu>
#include <QMenuBar>
#include <QSettings>
#include <QTemporaryDir>
#include <QToolBar>

#include <QProcess>
#include <QTextDocument>
#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <set>

#include "AppTestSupport.h"
#include "CommandLine.h"
#include "MainFrm.h"
#include "Resource.h"
#include "ResourceTables.h"
#include "Rtf.h"
#include "ShareMem.h"
#include "Strings.h"
#include "Tellarc.h"
#include "TellarcDoc.h"
#include "TellarcView.h"

#ifndef TELLARC_VIEWER
#error "the path of the viewer is passed by the build"
#endif

namespace {

// One row of the command-line table: the arguments, without the program name, and what the parser
// must make of them. The last two members have defaults, so a row that stops at bEmbedded expects
// the standard channel and no complaint.
struct CommandLineCase {
    const char* pszName;
    QStringList args;
    CCommandLineInfo::ShellCommand command;
    QString strFile;
    QString strPrinter;
    bool bEmbedded;
    // This is also the expected channel in the rows where --channel has no name or an unusable
    // one: a rejected name leaves the default in place.
    const char* pszChannel = "RozarEver";
    const char* pszError = nullptr;  // part of the expected complaint, if any
};

// googletest finds this overload through the argument's namespace and prints the row's name in a
// failure, instead of dumping the bytes of the struct.
void PrintTo(const CommandLineCase& row, std::ostream* os) {
    *os << row.pszName;
}

class CommandLineTable : public ::testing::TestWithParam<CommandLineCase> {};

// All six results are compared for each row, so a row also pins down what its arguments must leave
// alone. For example, "-Embedding" sets the embedded flag but must still leave the command at
// FileNew.
TEST_P(CommandLineTable, Parses) {
    const CommandLineCase& c = GetParam();
    const CCommandLineInfo info = ParseCommandLine(c.args);
    EXPECT_EQ(info.m_nShellCommand, c.command);
    EXPECT_EQ(info.m_strFileName, c.strFile);
    EXPECT_EQ(info.m_strPrinterName, c.strPrinter);
    EXPECT_EQ(info.m_bRunEmbedded, c.bEmbedded);
    EXPECT_EQ(info.m_strChannel, QString::fromUtf8(c.pszChannel));
    // A null pszError demands an empty complaint. Otherwise only a part of the text has to match,
    // so the wording around it can change without touching the table.
    if (c.pszError == nullptr) {
        EXPECT_TRUE(info.m_strError.isEmpty()) << info.m_strError.toStdString();
    } else {
        EXPECT_TRUE(info.m_strError.contains(QString::fromUtf8(c.pszError)))
            << info.m_strError.toStdString();
    }
}

// An unknown option is reported but does not stop the parse: {"-P", "a.rtf"} yields the complaint
// and still opens a.rtf. A leading slash is a switch only for known words, so "/p" prints while
// "/bogus" is a file to open. After "-pt" come file, printer, driver and port; a file named before
// it moves the rest up by one. The last argument turns pszName into the test's name, so names must
// be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Startup, CommandLineTable,
    ::testing::Values(
        CommandLineCase{"Nothing", {}, CCommandLineInfo::FileNew, {}, {}, false},
        CommandLineCase{"FileName", {"log.rtf"}, CCommandLineInfo::FileOpen, "log.rtf", {}, false},
        CommandLineCase{"AbsolutePathIsAFileNotASwitch",
                        {"/tmp/log.rtf"},
                        CCommandLineInfo::FileOpen,
                        "/tmp/log.rtf",
                        {},
                        false},
        CommandLineCase{
            "PrintDash", {"-p", "a.rtf"}, CCommandLineInfo::FilePrint, "a.rtf", {}, false},
        CommandLineCase{
            "PrintSlash", {"/p", "a.rtf"}, CCommandLineInfo::FilePrint, "a.rtf", {}, false},
        CommandLineCase{"PrintSwitchIsCaseSensitive",
                        {"-P", "a.rtf"},
                        CCommandLineInfo::FileOpen,
                        "a.rtf",
                        {},
                        false,
                        "RozarEver",
                        "unknown option '-P'"},
        CommandLineCase{"PrintTo",
                        {"-pt", "a.rtf", "pdf", "drv", "port"},
                        CCommandLineInfo::FilePrintTo,
                        "a.rtf",
                        "pdf",
                        false},
        CommandLineCase{"PrintToAfterFile",
                        {"a.rtf", "-pt", "pdf", "drv", "port"},
                        CCommandLineInfo::FilePrintTo,
                        "a.rtf",
                        "pdf",
                        false},
        CommandLineCase{
            "UnregisterAnyCase", {"-UNREGISTER"}, CCommandLineInfo::AppUnregister, {}, {}, false},
        CommandLineCase{
            "UnregserverSlash", {"/unregserver"}, CCommandLineInfo::AppUnregister, {}, {}, false},
        CommandLineCase{
            "EmbeddingIsAccepted", {"-Embedding"}, CCommandLineInfo::FileNew, {}, {}, true},
        CommandLineCase{
            "AutomationWithFile", {"/automation", "x"}, CCommandLineInfo::FileOpen, "x", {}, false},
        CommandLineCase{"Dde", {"-dde"}, CCommandLineInfo::FileDDE, {}, {}, false},
        CommandLineCase{"DdeIsCaseSensitive",
                        {"-DDE"},
                        CCommandLineInfo::FileNew,
                        {},
                        {},
                        false,
                        "RozarEver",
                        "unknown option '-DDE'"},
        CommandLineCase{"ChannelTakesTheNextArgument",
                        {"--channel", "mine", "log.rtf"},
                        CCommandLineInfo::FileOpen,
                        "log.rtf",
                        {},
                        false,
                        "mine"},
        CommandLineCase{"ChannelWithEquals",
                        {"--channel=mine"},
                        CCommandLineInfo::FileNew,
                        {},
                        {},
                        false,
                        "mine"},
        CommandLineCase{
            "ChannelIsNotAFile", {"--channel", "x"}, CCommandLineInfo::FileNew, {}, {}, false, "x"},
        CommandLineCase{"ChannelWithoutName",
                        {"--channel"},
                        CCommandLineInfo::FileNew,
                        {},
                        {},
                        false,
                        "RozarEver",
                        "needs a channel name"},
        CommandLineCase{"ChannelNameWithSlash",
                        {"--channel", "a/b"},
                        CCommandLineInfo::FileNew,
                        {},
                        {},
                        false,
                        "RozarEver",
                        "invalid channel name 'a/b'"},
        CommandLineCase{"EmptyChannelName",
                        {"--channel="},
                        CCommandLineInfo::FileNew,
                        {},
                        {},
                        false,
                        "RozarEver",
                        "invalid channel name"},
        CommandLineCase{"UnknownLongOption",
                        {"--bogus", "a.rtf"},
                        CCommandLineInfo::FileOpen,
                        "a.rtf",
                        {},
                        false,
                        "RozarEver",
                        "unknown option '--bogus'"},
        CommandLineCase{
            "UnknownSlashWordIsAPath", {"/bogus"}, CCommandLineInfo::FileOpen, "/bogus", {}, false},
        CommandLineCase{
            "DashDashEndsOptions", {"--", "-p"}, CCommandLineInfo::FileOpen, "-p", {}, false},
        CommandLineCase{"ToolkitOptionAndItsValueAreLeftToIt",
                        {"-platform", "offscreen", "a.rtf"},
                        CCommandLineInfo::FileOpen,
                        "a.rtf",
                        {},
                        false},
        CommandLineCase{"LoneDashIsAFile", {"-"}, CCommandLineInfo::FileOpen, "-", {}, false}),
    [](const auto& row) { return row.param.pszName; });

// Fixture for tests that start the application object inside the test process. A test calls
// InitInstance with Args(...), looks at the window, document or profile, and then calls
// ExitInstance, which writes the settings and lets go of the channel. Tests that read the settings
// file or check that the channel is gone depend on that order.
class StartupTest : public ::testing::Test {
protected:
    // The channel name is new for each test, but the settings file has one path for all of them.
    // Removing it here makes each test start from the defaults and keeps out what an earlier
    // ExitInstance wrote.
    void SetUp() override {
        MessageRecorder::Clear();
        m_strChannel = UniqueChannelName("startup");
        CAppProfile profile;
        QFile::remove(profile.GetFilePath());
    }
    // A viewer ended while it waited for the attach lock never attached, so
    // nothing it did removes the channel's file; the test does.
    void TearDown() override { shm_unlink(m_strChannel.c_str()); }
    // Every viewer here runs on a channel of its own, beside any real one.
    QStringList Args(const QStringList& rest) const {
        // The channel option goes first, so an incomplete or unknown option in the rest cannot
        // take the channel name as its own value.
        return QStringList{QStringLiteral("--channel"), QString::fromStdString(m_strChannel)} +
               rest;
    }
    // A temporary profile is made just to ask for the path, so this works before an application
    // object exists and after it has ended.
    static QString SettingsFile() { return CAppProfile().GetFilePath(); }
    // Writes a one-paragraph RTF file whose text is its own name, so a test can tell from the
    // document's text which file was loaded. The open is checked with EXPECT because a fatal
    // ASSERT cannot be used in a function that returns a value.
    QString MakeRtf(const QString& strName) {
        const QString strPath = m_dir.filePath(strName);
        QFile file(strPath);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("{\\rtf1\\ansi " + strName.toUtf8() + "\\par}");
        return strPath;
    }

    // Holds the files made by MakeRtf and is deleted together with the fixture, after the test
    // body has ended.
    QTemporaryDir m_dir;
    std::string m_strChannel;
};

// With no file to open, start-up takes the FileNew path: a visible window with an untitled
// document, already attached to the channel when InitInstance returns.
TEST_F(StartupTest, NoArgumentsShowsAnUntitledWindowAttachedToTheChannel) {
    CTellarcApp app;
    ASSERT_TRUE(app.InitInstance(Args({})));
    EXPECT_TRUE(app.GetMainWnd()->isVisible());
    EXPECT_EQ(app.GetMainWnd()->windowTitle(), "Untitled - Tellarc");
    EXPECT_TRUE(app.GetMainWnd()->GetSharedMem()->IsValid());
    app.ExitInstance();
}

TEST_F(StartupTest, ChannelOptionAttachesThereAndNowhereElse) {
    CTellarcApp app;
    ASSERT_TRUE(app.InitInstance(Args({})));
    EXPECT_EQ(app.GetMainWnd()->GetReceiver().GetChannelName(), m_strChannel);
    // On Linux a POSIX shared memory object shows up as a file of the same name in /dev/shm, so
    // looking there tells whether the channel exists without opening it and becoming a user of it.
    EXPECT_TRUE(QFile::exists(QStringLiteral("/dev/shm/") + QString::fromStdString(m_strChannel)));
    app.ExitInstance();
    // The viewer was the sole user of this channel, so its exit must unlink the name and not
    // merely unmap the memory.
    EXPECT_FALSE(QFile::exists(QStringLiteral("/dev/shm/") + QString::fromStdString(m_strChannel)))
        << "the last user removes the name";
}

// A bad option is turned down before the window is made and before the channel is opened.
// ExitInstance is still called after the failed start, because it is what hands over the exit
// status.
TEST_F(StartupTest, UnknownOptionEndsWithUsageStatusBeforeAnyWindow) {
    CTellarcApp app;
    EXPECT_FALSE(app.InitInstance(Args({"--bogus"})));
    EXPECT_EQ(app.GetMainWnd(), nullptr);
    EXPECT_EQ(app.ExitInstance(), kExitUsage);
    EXPECT_FALSE(QFile::exists(QStringLiteral("/dev/shm/") + QString::fromStdString(m_strChannel)));
}

// A line break whose CR ends the old document does not swallow the LF that
// starts the new one.
TEST_F(StartupTest, NewDocumentForgetsAPendingCarriageReturn) {
    CTellarcApp app;
    ASSERT_TRUE(app.InitInstance(Args({})));
    // The producer runs in a child process, as a real one would, and its stream is closed again at
    // the end of each call. The lambda gives 0 for a complete write and 3 for a failed one, which
    // the assertions below compare with 0.
    auto send = [this](const char* pszBytes) {
        return RunInChild([&] {
            CShareMemStream stream(m_strChannel.c_str(), 4242, 8192, 8192);
            return stream.Write(pszBytes, static_cast<int>(std::strlen(pszBytes))) ? 0 : 3;
        });
    };
    QTextDocument* pText = app.GetDocument()->GetTextDocument();
    // The CR is the last byte sent, so the view has to remember that an LF coming next would
    // belong to the same line break. That memory is what OnFileNew must clear.
    ASSERT_EQ(send("a\r"), 0);
    ASSERT_TRUE(WaitFor([&] { return !pText->isEmpty(); }));
    // Received text marks the document as modified. With the flag cleared there is no unsaved
    // change left to ask about when the new document is made.
    app.GetDocument()->SetModifiedFlag(false);
    app.OnFileNew();
    ASSERT_EQ(send("\nb"), 0);
    // The bytes arrive asynchronously, so the test waits for the final "b"; the LF was sent before
    // it and has been handled by then. The text document is fetched again here, so the check does
    // not rely on pText still being the current one.
    ASSERT_TRUE(
        WaitFor([&] { return app.GetDocument()->GetTextDocument()->toPlainText().endsWith("b"); }));
    // The LF must count as a break of its own: an empty first line, then "b". Had the CR been
    // remembered across OnFileNew, the LF would have been dropped and the text would be just "b".
    EXPECT_EQ(app.GetDocument()->GetTextDocument()->toPlainText(), "\nb");
    app.GetDocument()->SetModifiedFlag(false);
    app.ExitInstance();
}

TEST_F(StartupTest, FileNameOpensTheFileAndTitlesTheWindow) {
    const QString strPath = MakeRtf("start.rtf");
    CTellarcApp app;
    ASSERT_TRUE(app.InitInstance(Args({strPath})));
    EXPECT_EQ(app.GetMainWnd()->windowTitle(), "start.rtf - Tellarc");
    // MakeRtf wrote the file's name as its text, so this shows that the content was loaded and not
    // just the title set. The check is on the beginning because the closing paragraph mark may
    // leave a line break after it.
    EXPECT_TRUE(app.GetDocument()->GetTextDocument()->toPlainText().startsWith("start.rtf"));
    app.ExitInstance();
}

TEST_F(StartupTest, FileThatCannotBeOpenedEndsAfterTheMessage) {
    CTellarcApp app;
    // A file named on the command line that cannot be opened ends the run instead of falling back
    // to an untitled window. Comparing the whole message list also shows that the failure is
    // reported exactly once.
    EXPECT_FALSE(app.InitInstance(Args({m_dir.filePath("missing.rtf")})));
    EXPECT_EQ(MessageRecorder::Messages(),
              QStringList{"Failed to open document. No such file or directory."});
    EXPECT_NE(app.ExitInstance(), 0);
}

// Covers the recent-file list in memory and, after ExitInstance, the form in which it reaches the
// settings file.
TEST_F(StartupTest, SettingsAreWrittenAtExitWithAtMostFourRecentFiles) {
    CTellarcApp app;
    ASSERT_TRUE(app.InitInstance(Args({})));
    QStringList opened;
    // Opening f1 to f5 with a prepend each time leaves the list as f5, f4, f3, f2, f1. The profile
    // must hold the first four of these, newest first, so f1 is the one that drops out.
    for (int i = 1; i <= 5; ++i) {
        opened.prepend(MakeRtf(QStringLiteral("f%1.rtf").arg(i)));
        ASSERT_TRUE(app.OpenDocumentFile(opened.front()));
    }
    EXPECT_EQ(app.GetProfile().GetRecentFiles(), opened.mid(0, 4));
    app.GetProfile().SetPreviewPages(2);
    app.ExitInstance();

    // Opened after ExitInstance on purpose: the file is read back from disk, independent of the
    // profile object that wrote it.
    QSettings settings(SettingsFile(), QSettings::NativeFormat);
    settings.beginGroup("Recent File List");
    EXPECT_EQ(settings.childKeys().size(), 4);
    // File1 is the newest entry, f5.rtf, and File4 the oldest one kept, f2.rtf; the numbering
    // starts at 1.
    EXPECT_EQ(settings.value("File1").toString(), opened[0]);
    EXPECT_EQ(settings.value("File4").toString(), opened[3]);
    settings.endGroup();
    EXPECT_EQ(settings.value("Settings/PreviewPages").toInt(), 2);
}

TEST_F(StartupTest, RecentFileItemIsGrayedWhileTheListIsEmpty) {
    CTellarcApp app;
    ASSERT_TRUE(app.InitInstance(Args({})));
    // The action is fetched once and looked at before and after the open, so the test shows that
    // the same placeholder is hidden once a real entry exists, not replaced by it.
    QAction* pPlaceholder = app.GetMainWnd()->GetCommand(tellarc::ID_FILE_MRU_FILE1);
    // Rebuilt by hand for the empty list. After the open below no such call is made: opening a
    // file has to refresh the menu by itself.
    app.GetMainWnd()->RebuildRecentFileMenu();
    EXPECT_EQ(pPlaceholder->text(), "Recent File");
    EXPECT_TRUE(pPlaceholder->isVisible());
    EXPECT_FALSE(pPlaceholder->isEnabled());
    ASSERT_TRUE(app.OpenDocumentFile(MakeRtf("one.rtf")));
    EXPECT_FALSE(pPlaceholder->isVisible());
    app.ExitInstance();
}

// The document says what an open left out; the program is what tells the user.
TEST_F(StartupTest, OpeningAFileOverTheLimitTellsHowMuchWasLeftOut) {
    CTellarcApp app;
    ASSERT_TRUE(app.InitInstance(Args({})));
    // The file's text is its name, "long.rtf", which has eight characters, so a limit of four is
    // sure to cut it. The limit is set on the live document after start-up and has to apply to the
    // next file opened into it.
    app.GetDocument()->SetCharLimit(4);
    // Drops anything recorded during start-up, so that the single message counted below comes from
    // the open.
    MessageRecorder::Clear();
    // A shortened open still counts as a success: the call returns true and the message only
    // informs.
    ASSERT_TRUE(app.OpenDocumentFile(MakeRtf("long.rtf")));
    ASSERT_EQ(MessageRecorder::Messages().size(), 1);
    EXPECT_TRUE(MessageRecorder::Messages().front().startsWith("long.rtf "))
        << MessageRecorder::Messages().front().toStdString();
    app.ExitInstance();
}

// A normal run comes first so that there is a settings file to remove. Its application object
// lives in an inner block and is gone before the second one is made.
TEST_F(StartupTest, UnregisterRemovesTheSettingsAndWritesNothingBack) {
    {
        CTellarcApp app;
        ASSERT_TRUE(app.InitInstance(Args({})));
        ASSERT_TRUE(app.OpenDocumentFile(MakeRtf("r.rtf")));
        app.ExitInstance();
    }
    ASSERT_TRUE(QFile::exists(SettingsFile()));
    // Pins the end of the path, because the folder check further down is about this directory:
    // unregistering removes the file's parent folder as well.
    ASSERT_TRUE(SettingsFile().endsWith("/Local AppWizard-Generated Applications/Tellarc.conf"));
    CTellarcApp app;
    // InitInstance returns false here because the work is finished, not because it failed; the
    // status of 0 on the next line tells the two apart.
    EXPECT_FALSE(app.InitInstance(Args({"-Unregister"})));
    EXPECT_EQ(app.ExitInstance(), 0);
    EXPECT_EQ(
        MessageRecorder::Messages(),
        QStringList{
            "System registry entries have been removed and the INI file (if any) was deleted."});
    // Checked after ExitInstance, which normally writes the settings. If it did so in this run,
    // the file would be back by now.
    EXPECT_FALSE(QFile::exists(SettingsFile()));
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(SettingsFile()).path()))
        << "the empty folder goes too";
}

// The embedding switch makes the unregister run silent: the confirmation that the plain
// "-Unregister" run records must not appear here.
TEST_F(StartupTest, UnregisterWithEmbeddingShowsNothing) {
    CTellarcApp app;
    EXPECT_FALSE(app.InitInstance(Args({"/Unregserver", "-Embedding"})));
    app.ExitInstance();
    EXPECT_TRUE(MessageRecorder::Messages().isEmpty());
}

TEST_F(StartupTest, MenusCarryTheirTextsAndKeys) {
    CTellarcApp app;
    ASSERT_TRUE(app.InitInstance(Args({})));
    QStringList titles;
    for (QAction* pAction : app.GetMainWnd()->menuBar()->actions()) titles << pAction->text();
    EXPECT_EQ(titles, (QStringList{"&File", "&Edit", "&View", "&Help"}));
    CMainFrame* pFrame = app.GetMainWnd();
    // Most shortcut checks compare the whole list, so an additional key would fail them. Paste is
    // only asked whether it contains Shift+Insert, which leaves room for its other keys.
    EXPECT_EQ(pFrame->GetCommand(tellarc::ID_EDIT_REPLACE)->shortcuts(),
              QList<QKeySequence>{QKeySequence(Qt::CTRL | Qt::Key_H)});
    EXPECT_TRUE(pFrame->GetCommand(tellarc::ID_EDIT_PASTE)
                    ->shortcuts()
                    .contains(QKeySequence(Qt::SHIFT | Qt::Key_Insert)));
    EXPECT_EQ(pFrame->GetCommand(tellarc::ID_EDIT_CUT)->statusTip(),
              "Cut the selection and put it on the Clipboard");
    EXPECT_EQ(pFrame->GetCommand(tellarc::ID_EDIT_CUT)->toolTip(), "Cut");
    // Plus takes Shift on most keyboards, so the key it shares zooms too.
    EXPECT_EQ(pFrame->GetCommand(tellarc::ID_VIEW_ZOOM_IN)->shortcuts(),
              (QList<QKeySequence>{QKeySequence(Qt::CTRL | Qt::Key_Plus),
                                   QKeySequence(Qt::CTRL | Qt::Key_Equal)}));
    EXPECT_EQ(pFrame->GetCommand(tellarc::ID_VIEW_ZOOM_OUT)->shortcuts(),
              QList<QKeySequence>{QKeySequence(Qt::CTRL | Qt::Key_Minus)});
    EXPECT_EQ(pFrame->GetCommand(tellarc::ID_VIEW_ZOOM_RESET)->shortcuts(),
              QList<QKeySequence>{QKeySequence(Qt::CTRL | Qt::Key_0)});
    app.ExitInstance();
}

// The look and the rules of the last run are there from the start, and are
// written back at exit.
TEST_F(StartupTest, StoredViewSettingsAndHighlightRulesApplyAtStart) {
    {
        // This QSettings object sits in its own block because its destructor writes pending
        // changes to disk. The application has to find them there when it starts.
        QSettings settings(SettingsFile(), QSettings::NativeFormat);
        settings.setValue("View/Font", "DejaVu Serif,11");
        settings.setValue("View/WordWrap", false);
        settings.setValue("View/Zoom", 1);
        settings.setValue("Highlight/Count", 2);
        settings.setValue("Highlight/Pattern1", "fatal");
        settings.setValue("Highlight/Background1", "#ffcccc");
        settings.setValue("Highlight/Pattern2", "warn");
        settings.setValue("Highlight/Text2", "#804000");
    }
    // The members are the pattern, the text colour and the background. "#ffcccc" is 255, 204, 204
    // and "#804000" is 128, 64, 0. A colour missing from the file must come back as an invalid
    // QColor, meaning the rule does not set it.
    const HighlightRules rules = {{"fatal", QColor(), QColor(255, 204, 204)},
                                  {"warn", QColor(128, 64, 0), QColor()}};
    CTellarcApp app;
    ASSERT_TRUE(app.InitInstance(Args({})));
    CTellarcView* pView = app.GetMainWnd()->GetOutputView();
    EXPECT_EQ(pView->lineWrapMode(), QTextEdit::NoWrap);
    EXPECT_FALSE(app.GetMainWnd()->GetCommand(tellarc::ID_VIEW_WORD_WRAP)->isChecked());
    const QFont shown = app.GetDocument()->GetTextDocument()->defaultFont();
    EXPECT_EQ(shown.family(), "DejaVu Serif");
    // The stored zoom is a number of steps, not a size: one step multiplies the stored 11 points
    // once by kZoomFactor. The tolerance allows for floating-point rounding.
    EXPECT_NEAR(shown.pointSizeF(), 11 * CAppProfile::kZoomFactor, 0.001);
    EXPECT_EQ(pView->GetHighlightRules(), rules);
    app.ExitInstance();
    QSettings settings(SettingsFile(), QSettings::NativeFormat);
    // The ini format stores values as text, so a boolean is read back and compared as a string.
    EXPECT_EQ(settings.value("View/WordWrap").toString(), "false");
    EXPECT_EQ(settings.value("View/Zoom").toInt(), 1);
    // The font goes back at its unzoomed 11 points, with the zoom step kept beside it. If the
    // zoomed size were stored, the zoom would be applied again at the next start and the text
    // would grow from run to run.
    EXPECT_TRUE(settings.value("View/Font").toString().startsWith("DejaVu Serif,11"));
    EXPECT_EQ(settings.value("Highlight/Count").toInt(), 2);
}

// Every item of a pop-up has a letter of its own, so that each is reached
// from the keyboard (Alt+V, C captures); only the grayed recent-file
// placeholder has none.
TEST(MenuTables, EachItemOfAPopupHasALetterOfItsOwn) {
    // Collects the commands found under View, so that the checks after the loop can show the menu
    // really offers them and that none is reachable by shortcut alone.
    std::vector<int> viewIds;
    for (const tellarc::MenuEntry& popup : tellarc::MainMenu()) {
        // A fresh set for each pop-up: a letter has to be unique within one menu but may be used
        // again in another.
        std::set<QChar> letters;
        for (const tellarc::MenuEntry& item : popup.children) {
            if (item.IsSeparator() || item.bGrayed) continue;
            // In a menu text the part after the tab is the shortcut shown at the right. It is cut
            // off first, so an ampersand is looked for in the label alone.
            const QString strText =
                QString::fromUtf8(item.pszText).section(QLatin1Char('\t'), 0, 0);
            const qsizetype nAt = strText.indexOf(QLatin1Char('&'));
            // An ampersand at the very end would have no letter after it, and reading nAt + 1
            // would go past the text. ASSERT stops the test before that happens.
            ASSERT_TRUE(nAt >= 0 && nAt + 1 < strText.size()) << strText.toStdString();
            // The letter is lowered because menu keys ignore case, so "&C" and "&c" would collide.
            // insert() reports false in its second member when the letter is already taken.
            EXPECT_TRUE(letters.insert(strText[nAt + 1].toLower()).second)
                << popup.pszText << ": " << strText.toStdString() << " shares its letter";
            if (QString::fromUtf8(popup.pszText) == "&View") viewIds.push_back(item.nId);
        }
    }
    EXPECT_NE(std::find(viewIds.begin(), viewIds.end(), tellarc::ID_VIEW_CAPTURE), viewIds.end());
    EXPECT_NE(std::find(viewIds.begin(), viewIds.end(), tellarc::ID_VIEW_CAPTURE_FOLDER),
              viewIds.end());
    for (int nId :
         {tellarc::ID_VIEW_FONT, tellarc::ID_VIEW_WORD_WRAP, tellarc::ID_VIEW_ZOOM_IN,
          tellarc::ID_VIEW_ZOOM_OUT, tellarc::ID_VIEW_ZOOM_RESET, tellarc::ID_VIEW_HIGHLIGHT})
        EXPECT_NE(std::find(viewIds.begin(), viewIds.end(), nId), viewIds.end()) << nId;
}

// ---- the capture's settings ----------------------------------------------------------

// The [Capture] group is written at exit, defaults included, so that its keys
// can be found in the file and edited.
TEST_F(StartupTest, CaptureIsOnByDefaultAndItsSettingsAreWrittenAtExit) {
    CTellarcApp app;
    ASSERT_TRUE(app.InitInstance(Args({})));
    EXPECT_TRUE(app.GetMainWnd()->IsCapturing());
    EXPECT_TRUE(app.GetMainWnd()->GetCommand(tellarc::ID_VIEW_CAPTURE)->isChecked());
    app.ExitInstance();
    QSettings settings(SettingsFile(), QSettings::NativeFormat);
    EXPECT_EQ(settings.value("Capture/Enabled").toString(), "true");
    // Both limits are stored in bytes: 64 << 20 is 67108864 (64 MiB) and 1 << 30 is 1073741824 (1
    // GiB).
    EXPECT_EQ(settings.value("Capture/FileLimit").toLongLong(), 64LL << 20);
    EXPECT_EQ(settings.value("Capture/TotalLimit").toLongLong(), 1LL << 30);
}

// What the user wrote is read, a value that makes no sense is the default,
// and a choice made in the menu is what is written back.
TEST_F(StartupTest, CaptureSettingsAreReadAndTheMenuChoiceWrittenBack) {
    {
        QSettings settings(SettingsFile(), QSettings::NativeFormat);
        settings.setValue("Capture/Enabled", false);
        // The three values cover three cases: a plain boolean, a size with a unit, and a word that
        // is no size and must give way to the default of 1 GiB.
        settings.setValue("Capture/FileLimit", "2M");
        settings.setValue("Capture/TotalLimit", "lots");
    }
    CTellarcApp app;
    ASSERT_TRUE(app.InitInstance(Args({})));
    CMainFrame* pFrame = app.GetMainWnd();
    EXPECT_FALSE(pFrame->IsCapturing());
    // While capturing is off there is no capture object at all, so a caller has to be ready for a
    // null pointer here.
    EXPECT_EQ(pFrame->GetCapture(), nullptr);
    EXPECT_FALSE(pFrame->GetCommand(tellarc::ID_VIEW_CAPTURE)->isChecked());
    EXPECT_EQ(app.GetProfile().GetCaptureFileLimit(), 2LL << 20);
    EXPECT_EQ(app.GetProfile().GetCaptureTotalLimit(), 1LL << 30);
    // Triggering the action takes the same route as a click in the menu. The item starts
    // unchecked, so one trigger turns capturing on.
    pFrame->GetCommand(tellarc::ID_VIEW_CAPTURE)->trigger();
    EXPECT_TRUE(pFrame->IsCapturing());
    app.ExitInstance();
    QSettings settings(SettingsFile(), QSettings::NativeFormat);
    EXPECT_EQ(settings.value("Capture/Enabled").toString(), "true");
    // "2M" was read from the file but comes back as the plain byte count 2097152. The value is
    // kept, the user's notation is not.
    EXPECT_EQ(settings.value("Capture/FileLimit").toLongLong(), 2LL << 20);
}

// Limits too small to be of use are raised: a file holds 64 KiB at least, and
// all captures together one file at least.
TEST_F(StartupTest, CaptureLimitsTooSmallAreRaised) {
    {
        QSettings settings(SettingsFile(), QSettings::NativeFormat);
        // A file limit of one byte is raised to the minimum. The total of "100K" is 102400 bytes,
        // which is more than one file of 65536 bytes, so it stays as written.
        settings.setValue("Capture/FileLimit", 1);
        settings.setValue("Capture/TotalLimit", "100K");
    }
    // The profile is loaded on its own, without an application object, because the limits are
    // corrected while loading and no window is needed to see that.
    CAppProfile profile;
    profile.LoadStdProfileSettings(4);
    EXPECT_EQ(profile.GetCaptureFileLimit(), CAppProfile::kMinCaptureFileLimit);
    EXPECT_EQ(profile.GetCaptureTotalLimit(), 100 * 1024);
}

// A size as it may be typed in the settings file, and the number of bytes it stands for.
struct SizeCase {
    const char* pszName;
    const char* pszValue;
    qint64 nBytes;  // -1: not a size
};

class CaptureSizes : public ::testing::TestWithParam<SizeCase> {};

TEST_P(CaptureSizes, Parse) {
    EXPECT_EQ(CAppProfile::ParseSize(QString::fromUtf8(GetParam().pszValue)), GetParam().nBytes);
}

// A unit multiplies by a power of 1024: " 64M " loses its blanks and becomes 64 << 20, or
// 67108864. Zero, negative numbers and fractions are refused like plain words. In the last row the
// product is about 1.07e23, far beyond the 9.2e18 a qint64 can hold, so it must be refused and not
// wrap around.
INSTANTIATE_TEST_SUITE_P(
    Settings, CaptureSizes,
    ::testing::Values(SizeCase{"Bytes", "100", 100}, SizeCase{"Kibibytes", "512k", 512 << 10},
                      SizeCase{"MebibytesWithSpaces", " 64M ", 64LL << 20},
                      SizeCase{"SpaceBeforeTheUnit", "3 M", 3LL << 20},
                      SizeCase{"Gibibytes", "1G", 1LL << 30}, SizeCase{"Zero", "0", -1},
                      SizeCase{"Negative", "-5", -1}, SizeCase{"Word", "lots", -1},
                      SizeCase{"Empty", "", -1}, SizeCase{"UnitAlone", "M", -1},
                      SizeCase{"Fraction", "1.5G", -1},
                      SizeCase{"TooLarge", "99999999999999G", -1}),
    [](const auto& row) { return std::string(row.param.pszName); });

TEST_F(StartupTest, ToolBarHasNineDrawnButtonsAndThreeSeparators) {
    CTellarcApp app;
    ASSERT_TRUE(app.InitInstance(Args({})));
    // Separators are entered as 0, so one comparison of this list checks the buttons, their order
    // and where the groups are divided.
    QList<int> ids;
    int nSeparators = 0;
    for (QAction* pAction : app.GetMainWnd()->GetToolBar()->actions()) {
        if (pAction->isSeparator()) {
            ++nSeparators;
            ids << 0;
            continue;
        }
        ids << pAction->data().toInt();
        EXPECT_FALSE(pAction->icon().isNull()) << pAction->toolTip().toStdString();
        EXPECT_FALSE(pAction->toolTip().isEmpty());
    }
    EXPECT_EQ(ids, (QList<int>{tellarc::ID_FILE_NEW, tellarc::ID_FILE_OPEN, tellarc::ID_FILE_SAVE,
                               0, tellarc::ID_EDIT_CUT, tellarc::ID_EDIT_COPY,
                               tellarc::ID_EDIT_PASTE, 0, tellarc::ID_VIEW_PAUSE, 0,
                               tellarc::ID_FILE_PRINT, tellarc::ID_APP_ABOUT}));
    EXPECT_EQ(nSeparators, 3);
    EXPECT_EQ(app.GetMainWnd()->GetToolBar()->allowedAreas(), Qt::AllToolBarAreas);
    EXPECT_TRUE(app.GetMainWnd()->GetToolBar()->isFloatable());
    app.ExitInstance();
}

// QImage's comparison also looks at the pixel format, so two images with the same picture can
// differ. Bringing both to ARGB32 leaves the size and the pixels to decide.
QImage Argb(const QImage& image) {
    return image.convertToFormat(QImage::Format_ARGB32);
}

// Each button shows exactly the pixels of the image its entry names, whatever
// its place on the bar; a separator names none.
TEST_F(StartupTest, EachToolBarButtonShowsTheImageItNames) {
    CTellarcApp app;
    ASSERT_TRUE(app.InitInstance(Args({})));
    const QToolBar* pToolBar = app.GetMainWnd()->GetToolBar();
    const QList<QAction*> actions = pToolBar->actions();
    const std::vector<tellarc::ToolBarButton>& buttons = tellarc::ToolBarButtons();
    // The loop uses one index for both lists, so a difference in length has to end the test here.
    ASSERT_EQ(actions.size(), static_cast<qsizetype>(buttons.size()));
    for (std::size_t i = 0; i < buttons.size(); ++i) {
        const tellarc::ToolBarButton& button = buttons[i];
        // Separators have to match place by place too; otherwise a shifted bar would set buttons
        // against the wrong table entries.
        ASSERT_EQ(actions[i]->isSeparator(), button.IsSeparator()) << "button " << i;
        if (button.IsSeparator()) {
            EXPECT_EQ(button.pszImage, nullptr) << "button " << i;
            continue;
        }
        ASSERT_NE(button.pszImage, nullptr) << "button " << i;
        EXPECT_EQ(actions[i]->data().toInt(), button.nId);
        const QImage named = Argb(QImage(QString::fromUtf8(button.pszImage)));
        // An icon asked for its own size needs no scaling. If the image had another size, the
        // pixmap below could be a resampled one and the pixel comparison would mean nothing.
        ASSERT_EQ(named.size(), pToolBar->iconSize()) << button.pszImage;
        const QImage shown = Argb(actions[i]->icon().pixmap(pToolBar->iconSize()).toImage());
        EXPECT_TRUE(shown == named) << button.pszImage;
    }
    app.ExitInstance();
}

// Buttons that looked alike could not be told apart; none is meant to.
TEST(ToolBarImages, NoTwoButtonsLookAlike) {
    // The images already checked, each with the name to show in a failure. Each new image is
    // compared with these alone, so a pair is looked at once: nine buttons need 36 comparisons.
    std::vector<std::pair<const char*, QImage>> seen;
    for (const tellarc::ToolBarButton& button : tellarc::ToolBarButtons()) {
        if (button.IsSeparator()) continue;
        const QImage image = Argb(QImage(QString::fromUtf8(button.pszImage)));
        // A name that cannot be loaded gives a null image, and two null images compare as equal.
        // Stopping here reports the missing image itself rather than a false likeness.
        ASSERT_FALSE(image.isNull()) << button.pszImage;
        for (const auto& [pszOther, other] : seen)
            EXPECT_FALSE(image == other) << button.pszImage << " looks like " << pszOther;
        seen.emplace_back(button.pszImage, image);
    }
    // Without this, an empty button table would pass, as the loop would have nothing to compare.
    EXPECT_FALSE(seen.empty());
}

// Every command the user can point at shows its prompt in the status bar, and
// a button shows its tool tip too; an id missing from the string table would
// leave the status bar blank.
struct PromptCase {
    const char* pszName;
    // A plain function pointer takes both the named helpers and lambdas without captures. It is
    // called in the test body, so the tables are read when the test runs and not when the rows are
    // set up.
    std::vector<int> (*pfnIds)();
    // Set for the tool bar alone: the ids in the other rows are checked for a status bar prompt
    // and nothing more.
    bool bNeedsToolTip;
};

// Walks the menu depth first and appends to ids. A pop-up adds no id of its own, only those of its
// items at any depth; grayed entries are included, since they can be pointed at too.
void AddMenuCommands(const std::vector<tellarc::MenuEntry>& menu, std::vector<int>& ids) {
    for (const tellarc::MenuEntry& entry : menu) {
        if (entry.IsPopup())
            AddMenuCommands(entry.children, ids);
        else if (!entry.IsSeparator())
            ids.push_back(entry.nId);
    }
}

std::vector<int> MenuCommands(const std::vector<tellarc::MenuEntry>& menu) {
    std::vector<int> ids;
    AddMenuCommands(menu, ids);
    return ids;
}

// Drops the separator id, which stands for a pane without a command and so has no prompt to find.
std::vector<int> WithoutSeparators(const std::vector<int>& ids) {
    std::vector<int> result;
    for (int nId : ids)
        if (nId != tellarc::ID_SEPARATOR) result.push_back(nId);
    return result;
}

std::vector<int> ToolBarCommands() {
    std::vector<int> ids;
    for (const tellarc::ToolBarButton& button : tellarc::ToolBarButtons())
        if (!button.IsSeparator()) ids.push_back(button.nId);
    return ids;
}

// Both ends of the range belong to it, hence the <= in the loop. The ids come from the range
// because the menu table holds just the placeholder, while the further ones are used as files are
// opened.
std::vector<int> RecentFileCommands() {
    std::vector<int> ids;
    for (int nId = tellarc::ID_FILE_MRU_FIRST; nId <= tellarc::ID_FILE_MRU_LAST; ++nId)
        ids.push_back(nId);
    return ids;
}

// googletest prints a parameter through its stream operator if there is one, so a failure shows
// the row's name.
std::ostream& operator<<(std::ostream& os, const PromptCase& c) {
    return os << c.pszName;
}

class CommandPrompts : public ::testing::TestWithParam<PromptCase> {};

// The check for an empty list comes first because the loop would otherwise succeed without having
// looked at anything. Failures inside the loop do not stop it, so one run names all ids that lack
// a text.
TEST_P(CommandPrompts, EveryCommandShownHasItsPrompt) {
    const std::vector<int> ids = GetParam().pfnIds();
    ASSERT_FALSE(ids.empty());
    for (int nId : ids) {
        EXPECT_FALSE(tellarc::StatusPrompt(nId).isEmpty()) << "id " << nId;
        if (GetParam().bNeedsToolTip) {
            EXPECT_FALSE(tellarc::ToolTipPrompt(nId).isEmpty()) << "id " << nId;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Places, CommandPrompts,
    ::testing::Values(
        PromptCase{"MainMenu", [] { return MenuCommands(tellarc::MainMenu()); }, false},
        PromptCase{"InPlaceMenu", [] { return MenuCommands(tellarc::InPlaceMenu()); }, false},
        // The menu names one placeholder; the recent files take their ids from the range.
        PromptCase{"RecentFiles", RecentFileCommands, false},
        PromptCase{"ToolBar", ToolBarCommands, true},
        // The message pane has no text of its own; each indicator shows its text.
        PromptCase{"StatusBar", [] { return WithoutSeparators(tellarc::StatusIndicators()); },
                   false}),
    [](const auto& row) { return std::string(row.param.pszName); });

// ---- printing from the command line --------------------------------------------

// A print run shows no window and receives nothing, so it takes no header: it
// must work while a viewer and a producer hold the channel.
TEST_F(StartupTest, APrintRunNeverAttaches) {
    CTellarcApp app;
    // The printer does not exist, so the run gets as far as printing and fails there without
    // producing output. InitInstance returns false for a print run, yet the main window has been
    // made, unlike after a usage error.
    EXPECT_FALSE(app.InitInstance(Args({"-pt", MakeRtf("p.rtf"), "tellarc-no-such-printer"})));
    ASSERT_NE(app.GetMainWnd(), nullptr);
    EXPECT_FALSE(app.GetMainWnd()->GetReceiver().IsAttached());
    EXPECT_FALSE(ChannelFileExists(m_strChannel));
    EXPECT_EQ(app.ExitInstance(), 1) << "the printer does not exist";
}

// The viewer lives in this process and the producer holds the other side of the channel. The print
// run is a separate process, as it would be when started from a shell beside them.
TEST_F(StartupTest, PrintingWhileAViewerAndAProducerHoldTheChannelIsNotBusy) {
    CTellarcApp viewer;
    ASSERT_TRUE(viewer.InitInstance(Args({})));
    HeldProducer producer(m_strChannel);
    ASSERT_TRUE(producer.bAttached);
    // The two headers are read while both sides are held. Their owners are compared again at the
    // end, which shows that the print run neither took over nor released either one.
    const SHAREMEM_HEADER a = ReadChannelHeader(m_strChannel, 0);
    const SHAREMEM_HEADER b = ReadChannelHeader(m_strChannel, 400);

    QProcess print;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The child gets Qt's offscreen platform so that it can start on a machine without a display.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    print.setProcessEnvironment(env);
    print.start(QStringLiteral(TELLARC_VIEWER),
                Args({"-pt", MakeRtf("busy.rtf"), "tellarc-no-such-printer"}));
    // The limit is in milliseconds. A print run stuck waiting for the channel would fail here
    // instead of hanging the whole test program.
    ASSERT_TRUE(print.waitForFinished(30000));
    const QByteArray err = print.readAllStandardError();
    EXPECT_FALSE(err.contains(CShareMemStream::s_pszBusyText)) << err.toStdString();
    // It got as far as the printer, which is what fails here.
    EXPECT_TRUE(err.contains("print") || err.contains("printer")) << err.toStdString();
    EXPECT_EQ(ReadChannelHeader(m_strChannel, 0).nOwner, a.nOwner);
    EXPECT_EQ(ReadChannelHeader(m_strChannel, 400).nOwner, b.nOwner);
    viewer.ExitInstance();
}

// ---- ended by a signal, and the next start ------------------------------------------

class HeldAttachLockEnd : public StartupTest, public ::testing::WithParamInterface<int> {};

// A producer stopped in its attach keeps the attach lock; a viewer started
// then is still ended by the signals that end it anywhere else, whether the
// signal comes while it waits for the lock or after it gave up on it.
TEST_P(HeldAttachLockEnd, ASignalEndsAViewerWaitingForTheChannel) {
    // Taken before the viewer is started, so the viewer is certain to find the lock held when it
    // opens the channel.
    HeldAttachLock lock(m_strChannel);
    ASSERT_TRUE(lock.bHeld);
    QProcess viewer;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    viewer.setProcessEnvironment(env);
    viewer.start(QStringLiteral(TELLARC_VIEWER), Args({}));
    ASSERT_TRUE(viewer.waitForStarted(30000));
    // Its signal handlers are in place before it opens the channel.
    ASSERT_TRUE(WaitFor(
        [&] { return HasChannelOpen(static_cast<pid_t>(viewer.processId()), m_strChannel); },
        30000));
    kill(static_cast<pid_t>(viewer.processId()), GetParam());
    ASSERT_TRUE(viewer.waitForFinished(30000)) << "the viewer kept waiting";
    // QProcess reports a crash exit for a process killed by the signal's default action. A normal
    // exit with code 0 therefore shows that the viewer caught the signal and ended by itself.
    EXPECT_EQ(viewer.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(viewer.exitCode(), 0) << viewer.readAllStandardError().toStdString();
}

// The tests are named after strsignal's text, which for these three is a single word such as
// Hangup. A signal described in several words would need another naming, because googletest
// rejects names with blanks.
INSTANTIATE_TEST_SUITE_P(Signals, HeldAttachLockEnd, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const auto& row) { return std::string(strsignal(row.param)); });

// Adds a private state directory to StartupTest by pointing XDG_STATE_HOME at a temporary one.
// Recovery files of the real user are then neither seen nor renamed, and each test begins with no
// recovery folder at all.
class RecoveryTest : public StartupTest {
protected:
    void SetUp() override {
        StartupTest::SetUp();
        // The old value is copied at once, because the pointer from getenv may no longer be valid
        // after the setenv below. A null result means the variable is not set, and m_strOldState
        // then stays empty.
        if (const char* psz = std::getenv("XDG_STATE_HOME")) m_strOldState = psz;
        setenv("XDG_STATE_HOME", m_state.path().toLocal8Bit().constData(), 1);
    }
    // An empty saved value stands for a variable that was not set, so it is removed again. The
    // environment belongs to the whole process, and later tests would otherwise point at a
    // directory that has been deleted.
    void TearDown() override {
        if (m_strOldState.empty())
            unsetenv("XDG_STATE_HOME");
        else
            setenv("XDG_STATE_HOME", m_strOldState.c_str(), 1);
    }
    // Asks the application each time instead of keeping the path, so it follows a change of the
    // environment made in the middle of a test.
    static QString Folder() { return CTellarcApp::RecoveryFolder(); }
    // Hidden files are listed too, so a leftover with a leading dot would be noticed. Sorting by
    // name gives the fixed order that the comparisons need.
    static QStringList FilesInFolder() {
        return QDir(Folder()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }
    // Puts a file into the recovery folder as an earlier run would have left it. A failed ASSERT
    // leaves only this helper, not the test that called it.
    static void Plant(const QString& strName) {
        ASSERT_TRUE(QDir().mkpath(Folder()));
        QFile file(Folder() + '/' + strName);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("{\\rtf1\\ansi planted\\par}");
    }

    QTemporaryDir m_state;
    std::string m_strOldState;
};

TEST_F(RecoveryTest, TheFolderFollowsXdgStateHome) {
    EXPECT_EQ(Folder(), m_state.path() + "/tellarc");
    // The XDG rules accept absolute paths only, so a relative value is handled as if the variable
    // were not set and both cases lead to the same folder under the home directory.
    setenv("XDG_STATE_HOME", "relative/state", 1);
    EXPECT_EQ(Folder(), QDir::homePath() + "/.local/state/tellarc") << "a relative base is ignored";
    unsetenv("XDG_STATE_HOME");
    EXPECT_EQ(Folder(), QDir::homePath() + "/.local/state/tellarc");
}

// One state in which a signal arrives, with the exit status and whether a recovery file must exist
// afterwards.
struct SignalEndCase {
    const char* pszName;
    bool bModified;
    bool bFolderBlocked;  // a file stands where the folder would be made
    int nStatus;
    bool bKept;
};

void PrintTo(const SignalEndCase& row, std::ostream* os) {
    *os << row.pszName;
}

class SignalEnd : public RecoveryTest, public ::testing::WithParamInterface<SignalEndCase> {};

// Nobody is asked; what was not saved is kept where the user did not choose
// to keep it, so the document's own path and title stay as they were.
TEST_P(SignalEnd, KeepsWhatWasNotSavedAndReleasesTheChannel) {
    const SignalEndCase& c = GetParam();
    if (c.bFolderBlocked) {
        // The state directory is fresh, so nothing stands at this path yet. A plain file there
        // makes it impossible to create the folder, which is how the row without a place to keep
        // the text is set up.
        QFile blocker(Folder());
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    CTellarcApp app;
    ASSERT_TRUE(app.InitInstance(Args({})));
    ASSERT_TRUE(ChannelFileExists(m_strChannel));
    // The text is added through the view, as received output is, and not by setting the flag. 9 is
    // the length of "kept text".
    if (c.bModified) app.GetMainWnd()->GetOutputView()->AppendText("kept text", 9, RGB(1, 2, 3));
    ASSERT_EQ(app.GetDocument()->IsModified(), c.bModified);
    // Fetched before the end and used again after it, so the file has to be written under exactly
    // the name the application gave earlier. The path is formed even when the folder cannot be
    // made.
    const QString strPath = app.RecoveryFilePath();
    EXPECT_TRUE(strPath.startsWith(Folder() + "/recovery-")) << strPath.toStdString();

    EXPECT_EQ(app.EndOnSignal(), c.nStatus);
    EXPECT_TRUE(MessageRecorder::Messages().isEmpty()) << "nobody is asked";
    // Checked before ExitInstance is called, so it is EndOnSignal itself that must release the
    // channel.
    EXPECT_FALSE(ChannelFileExists(m_strChannel)) << "the channel is released";
    EXPECT_EQ(app.GetDocument()->GetTitle(), "Untitled");
    EXPECT_TRUE(app.GetDocument()->GetPathName().isEmpty());
    // Ending twice has to be harmless, and the status of the first end must survive: in the
    // blocked row it is still 1, although nothing more is attempted.
    EXPECT_EQ(app.ExitInstance(), c.nStatus) << "a second end changes nothing";
    ASSERT_EQ(QFile::exists(strPath), c.bKept);
    // The remaining checks read the recovery file, which exists only in the row where text was
    // kept.
    if (!c.bKept) return;
    QFile file(strPath);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QTextDocument back;
    // Reading the file back through the RTF reader shows that it is a complete document that can
    // be opened again, not just that something was written.
    tellarc::rtf::ReadRtf(file.readAll(), back);
    EXPECT_EQ(back.toPlainText(), "kept text");
    EXPECT_EQ(file.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), 0)
        << "the text may be private";
}

INSTANTIATE_TEST_SUITE_P(Startup, SignalEnd,
                         ::testing::Values(SignalEndCase{"Modified", true, false, 0, true},
                                           SignalEndCase{"Unmodified", false, false, 0, false},
                                           SignalEndCase{"ModifiedButNowhereToKeepIt", true, true,
                                                         1, false}),
                         [](const auto& row) { return row.param.pszName; });

// Text held while the view was paused is part of what a signal keeps.
TEST_F(RecoveryTest, TextHeldWhilePausedIsKept) {
    CTellarcApp app;
    ASSERT_TRUE(app.InitInstance(Args({})));
    // Paused before the producer writes, so the lines go to the intake queue and not into the
    // document.
    app.GetMainWnd()->SetPaused(true);
    ASSERT_EQ(RunInChild([&] {
                  CShareMemStream stream(m_strChannel.c_str(), 4242, 8192, 8192);
                  return stream.Write("held 1\nheld 2\n", 14) ? 0 : 3;
              }),
              0);
    // Each of the two lines is seven bytes with its line feed, 14 in all, and two held lines mean
    // that everything sent has arrived. Ending sooner could leave part of it in the channel.
    ASSERT_TRUE(WaitFor([&] { return app.GetMainWnd()->GetIntakeQueue().GetHeldLines() == 2; }));
    // The document is still empty at this point, so the text found in the recovery file can only
    // have come from the queue.
    ASSERT_TRUE(app.GetDocument()->GetTextDocument()->isEmpty());
    EXPECT_EQ(app.EndOnSignal(), 0);
    QFile file(app.RecoveryFilePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QTextDocument back;
    tellarc::rtf::ReadRtf(file.readAll(), back);
    EXPECT_EQ(back.toPlainText(), "held 1\nheld 2\n");
}

TEST_F(RecoveryTest, TheNextStartNamesEachFileOnceAndOpensNone) {
    // Two files from runs not yet reported and one whose "-seen" ending marks it as reported. The
    // start adds that ending to the first two, and the name on disk is all that remembers it.
    Plant("recovery-20260101-000000-11.rtf");
    Plant("recovery-20260101-000000-12.rtf");
    Plant("recovery-20250101-000000-10-seen.rtf");
    {
        CTellarcApp app;
        ASSERT_TRUE(app.InitInstance(Args({})));
        // Both new files are named in one message, not one message each. It gives the names after
        // renaming, so the paths the user reads are the ones that exist.
        ASSERT_EQ(MessageRecorder::Messages().size(), 1);
        const QString strMessage = MessageRecorder::Messages().front();
        EXPECT_TRUE(strMessage.contains(Folder() + "/recovery-20260101-000000-11-seen.rtf"))
            << strMessage.toStdString();
        EXPECT_TRUE(strMessage.contains(Folder() + "/recovery-20260101-000000-12-seen.rtf"));
        EXPECT_FALSE(strMessage.contains("-10-")) << "told before";
        EXPECT_EQ(app.GetMainWnd()->windowTitle(), "Untitled - Tellarc");
        EXPECT_TRUE(app.GetDocument()->GetTextDocument()->isEmpty());
        app.ExitInstance();
    }
    // Nothing is deleted or opened; the two new files are only renamed. Sorted by name, the file
    // from 2025 comes first.
    EXPECT_EQ(FilesInFolder(), (QStringList{"recovery-20250101-000000-10-seen.rtf",
                                            "recovery-20260101-000000-11-seen.rtf",
                                            "recovery-20260101-000000-12-seen.rtf"}));
    MessageRecorder::Clear();
    // A second start over the same folder: all three names now carry the mark, so there is nothing
    // left to tell.
    CTellarcApp again;
    ASSERT_TRUE(again.InitInstance(Args({})));
    EXPECT_TRUE(MessageRecorder::Messages().isEmpty()) << "each file is named once";
    again.ExitInstance();
}

TEST_F(RecoveryTest, APrintRunSaysNothingAboutRecoveryFiles) {
    Plant("recovery-20260101-000000-13.rtf");
    CTellarcApp app;
    EXPECT_FALSE(app.InitInstance(Args({"-pt", MakeRtf("p.rtf"), "tellarc-no-such-printer"})));
    app.ExitInstance();
    // The failed print may record a message of its own, so the list need not be empty; the check
    // is that none of the messages speaks of a recovery file.
    for (const QString& strMessage : MessageRecorder::Messages())
        EXPECT_FALSE(strMessage.contains("recovery-")) << strMessage.toStdString();
    // The name is still without "-seen", so the next start with a window will report the file. Had
    // the print run marked it, the user would not be told about it at all.
    EXPECT_EQ(FilesInFolder(), QStringList{"recovery-20260101-000000-13.rtf"});
}

}  // namespace
