// The History window on a small log in a temporary folder: what it shows
// before and after the index, moving about, selection and copy, marks, the
// filtered view, following a growing file, Send to Document, a line too long
// to show whole, and which files File > Open sends here.
#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QListView>
#include <QScrollBar>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextCursor>
#include <QTextDocument>
#include <memory>

#include "AppProfile.h"
#include "AppTestSupport.h"
#include "HistoryFilter.h"
#include "HistoryLog.h"
#include "HistoryView.h"
#include "HistoryWindow.h"
#include "LinePattern.h"
#include "LogSource.h"
#include "MainFrm.h"
#include "ModalAnswer.h"
#include "MsgBox.h"
#include "Resource.h"
#include "Tellarc.h"
#include "TellarcDoc.h"
#include "TellarcView.h"
#include "TerminalDecoder.h"

using tellarc::history::CHistoryLog;
using tellarc::history::CLogSource;
using tellarc::history::SearchOptions;

namespace {

// Line i (from 0) of the test log: every third line says "beta", and the
// second is red through an SGR sequence.
QByteArray LogLine(int i) {
    if (i == 1) return "\x1b[31mline 2 red\x1b[0m alpha";
    return QByteArray("line ") + QByteArray::number(i + 1) + (i % 3 == 2 ? " beta" : " alpha");
}

QByteArray LogLines(int nFirst, int nEnd) {
    QByteArray bytes;
    for (int i = nFirst; i < nEnd; ++i) bytes += LogLine(i) + '\n';
    return bytes;
}

class HistoryWindowTest : public ::testing::Test {
protected:
    static constexpr int kLines = 40;

    void SetUp() override {
        m_strPath = m_dir.filePath(QStringLiteral("test.log"));
        WriteAll(m_strPath, LogLines(0, kLines));
    }

    // A window on the test log, shown and indexed.
    void OpenWindow(const QString& strPath) {
        m_pWindow = std::make_unique<CHistoryWindow>();
        m_pWindow->resize(800, 600);
        m_pWindow->show();
        m_pWindow->Open(CLogSource::ForFile(strPath), strPath);
        ASSERT_TRUE(WaitFor([this] { return View()->IsIndexed(); }));
    }
    void OpenWindow() { OpenWindow(m_strPath); }

    CHistoryView* View() const { return m_pWindow->GetView(); }
    CHistoryFilter* Filter() const { return m_pWindow->GetFilter(); }
    bool LastLineOnScreen() const {
        return View()->GetTopLine() + View()->GetVisibleLines() >= View()->GetLineCount();
    }

    QTemporaryDir m_dir;
    QString m_strPath;
    std::unique_ptr<CHistoryWindow> m_pWindow;
};

TEST_F(HistoryWindowTest, ShowsTheEndWithNumbersAndTheLinesWithoutTheirSequences) {
    OpenWindow();
    EXPECT_EQ(View()->GetLineCount(), kLines);
    EXPECT_TRUE(LastLineOnScreen());
    EXPECT_EQ(View()->GetCurrentLine(), kLines - 1);
    EXPECT_TRUE(View()->IsFollowing());
    View()->ShowLine(1);
    EXPECT_EQ(View()->ShownText(1), "line 2 red alpha");
    EXPECT_EQ(View()->ShownText(0), "line 1 alpha");
    EXPECT_FALSE(View()->IsFollowing());
    EXPECT_TRUE(m_pWindow->GetStatusText().contains("Read-only"));
    EXPECT_TRUE(m_pWindow->GetStatusText().contains("Line 2 of 40"))
        << m_pWindow->GetStatusText().toStdString();
    // The colour is the sequence's own.
    const std::vector<CHistoryView::Run> runs = CHistoryView::DecodeLine(LogLine(1));
    ASSERT_EQ(runs.size(), 2U);
    EXPECT_EQ(runs[0].strText, "line 2 red");
    ASSERT_TRUE(runs[0].attrs.foreground.has_value());
    EXPECT_FALSE(runs[1].attrs.foreground.has_value());
}

// Text no sequence coloured shows in the document's received colour once the
// window sends to a document, so that a line looks alike in both.
TEST_F(HistoryWindowTest, PlainTextTakesTheReceivedColour) {
    OpenWindow();
    const QRgb received = qRgb(128, 0, 0);
    const auto pixelsOf = [this](QRgb rgb) {
        View()->viewport()->repaint();
        const QImage image = View()->viewport()->grab().toImage();
        int n = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                n += (image.pixel(x, y) & 0xFFFFFF) == (rgb & 0xFFFFFF);
        return n;
    };
    EXPECT_EQ(pixelsOf(received), 0) << "the palette's text colour before";
    View()->SetTextColor(QColor::fromRgb(received));
    EXPECT_GT(pixelsOf(received), 50);
}

// Before the index is built the view shows the log's last lines, without
// numbers; once it is, the same end with numbers.
TEST_F(HistoryWindowTest, TheTailShowsBeforeTheIndex) {
    CHistoryLog log(CLogSource::ForFile(m_strPath));
    CHistoryView view;
    view.resize(600, 300);
    view.show();
    view.SetLog(&log, nullptr);
    // Only the tail is passed on: the view stays where it is before the index.
    QObject::connect(&log, &CHistoryLog::TailReady, &view, &CHistoryView::OnTailReady,
                     Qt::QueuedConnection);
    log.Start();
    ASSERT_TRUE(WaitFor([&] { return view.GetLineCount() > 0; }));
    EXPECT_FALSE(view.IsIndexed());
    EXPECT_EQ(view.GetLineCount(), kLines);
    EXPECT_EQ(view.ShownText(view.GetLineCount() - 1), QString::fromUtf8(LogLine(kLines - 1)));
    EXPECT_EQ(view.GetCurrentLine(), kLines - 1);
    ASSERT_TRUE(WaitFor([&] { return log.IsIndexed(); }));
    view.OnIndexed();
    EXPECT_TRUE(view.IsIndexed());
    EXPECT_EQ(view.GetCurrentLine(), kLines - 1);
    EXPECT_EQ(view.ShownText(kLines - 1), QString::fromUtf8(LogLine(kLines - 1)));
    log.Stop();
}

struct KeyCase {
    const char* pszName;
    qint64 nStart;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    qint64 nFirst;  // the selection afterwards
    qint64 nLast;
};

void PrintTo(const KeyCase& row, std::ostream* pOut) {
    *pOut << row.pszName;
}

class HistoryKeys : public HistoryWindowTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(HistoryKeys, MoveAndSelectWholeLines) {
    OpenWindow();
    View()->ShowLine(GetParam().nStart);
    View()->setFocus();
    QTest::keyClick(View(), GetParam().key, GetParam().modifiers);
    EXPECT_EQ(View()->GetSelectionFirst(), GetParam().nFirst);
    EXPECT_EQ(View()->GetSelectionLast(), GetParam().nLast);
    const qint64 nCurrent = View()->GetCurrentLine();
    EXPECT_GE(nCurrent, View()->GetTopLine());
    EXPECT_LT(nCurrent, View()->GetTopLine() + View()->GetVisibleLines());
}

INSTANTIATE_TEST_SUITE_P(
    History, HistoryKeys,
    ::testing::Values(KeyCase{"Down", 5, Qt::Key_Down, Qt::NoModifier, 6, 6},
                      KeyCase{"ShiftDown", 5, Qt::Key_Down, Qt::ShiftModifier, 5, 6},
                      KeyCase{"ShiftUp", 5, Qt::Key_Up, Qt::ShiftModifier, 4, 5},
                      KeyCase{"UpAtTheTop", 0, Qt::Key_Up, Qt::NoModifier, 0, 0},
                      KeyCase{"ControlHome", 20, Qt::Key_Home, Qt::ControlModifier, 0, 0},
                      KeyCase{"ControlShiftHome", 20, Qt::Key_Home,
                              Qt::ControlModifier | Qt::ShiftModifier, 0, 20},
                      KeyCase{"ControlEnd", 3, Qt::Key_End, Qt::ControlModifier, 39, 39},
                      KeyCase{"DownAtTheEnd", 39, Qt::Key_Down, Qt::NoModifier, 39, 39}),
    [](const auto& row) { return std::string(row.param.pszName); });

TEST_F(HistoryWindowTest, PageKeysMoveByAScreen) {
    OpenWindow();
    View()->ShowLine(0);
    const qint64 nPage = View()->GetVisibleLines() - 1;
    ASSERT_GT(nPage, 0);
    QTest::keyClick(View(), Qt::Key_PageDown);
    EXPECT_EQ(View()->GetCurrentLine(), std::min<qint64>(nPage, kLines - 1));
    QTest::keyClick(View(), Qt::Key_PageUp);
    EXPECT_EQ(View()->GetCurrentLine(), 0);
}

TEST_F(HistoryWindowTest, CopyTakesTheSelectedLinesAsPlainText) {
    OpenWindow();
    View()->ShowLine(0);
    View()->SelectLines(1, 3);
    View()->setFocus();
    QApplication::clipboard()->clear();
    QTest::keyClick(View(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), "line 2 red alpha\nline 3 beta\nline 4 alpha\n");
}

TEST_F(HistoryWindowTest, AClickSelectsALineAndShiftClickExtends) {
    OpenWindow();
    View()->ShowLine(0);
    const int nHeight = View()->fontMetrics().lineSpacing();
    QTest::mouseClick(View()->viewport(), Qt::LeftButton, Qt::NoModifier,
                      QPoint(100, nHeight * 2 + nHeight / 2));
    EXPECT_EQ(View()->GetSelectionFirst(), View()->GetTopLine() + 2);
    EXPECT_EQ(View()->GetSelectionLast(), View()->GetTopLine() + 2);
    QTest::mouseClick(View()->viewport(), Qt::LeftButton, Qt::ShiftModifier,
                      QPoint(100, nHeight * 5 + nHeight / 2));
    EXPECT_EQ(View()->GetSelectionFirst(), View()->GetTopLine() + 2);
    EXPECT_EQ(View()->GetSelectionLast(), View()->GetTopLine() + 5);
}

TEST_F(HistoryWindowTest, GoToLineShowsTheLineAndRefusesOneOutOfRange) {
    OpenWindow();
    ModalAnswer<CGoToLineDlg> answer([](CGoToLineDlg* pDialog) {
        pDialog->GetEdit()->setText(QStringLiteral("41"));
        EXPECT_EQ(pDialog->GetLine(), -1) << "the log has 40 lines";
        pDialog->GetEdit()->setText(QStringLiteral("7"));
        pDialog->accept();
    });
    QTest::keyClick(m_pWindow.get(), Qt::Key_G, Qt::ControlModifier);
    EXPECT_TRUE(answer.Answered());
    EXPECT_EQ(View()->GetCurrentLine(), 6);
    EXPECT_GE(6, View()->GetTopLine());
    EXPECT_LT(6, View()->GetTopLine() + View()->GetVisibleLines());
}

TEST_F(HistoryWindowTest, MarksAreToggledSteppedThroughAndListed) {
    OpenWindow();
    for (qint64 nLine : {3, 10, 20}) {
        View()->ShowLine(nLine);
        QTest::keyClick(m_pWindow.get(), Qt::Key_M, Qt::ControlModifier);
    }
    EXPECT_EQ(m_pWindow->GetMarks().GetCount(), 3);
    EXPECT_EQ(Filter()->GetListedLines(), (std::vector<qint64>{3, 10, 20}));
    View()->ShowLine(0);
    QTest::keyClick(m_pWindow.get(), Qt::Key_F2);
    EXPECT_EQ(View()->GetCurrentLine(), 3);
    QTest::keyClick(m_pWindow.get(), Qt::Key_F2);
    EXPECT_EQ(View()->GetCurrentLine(), 10);
    QTest::keyClick(m_pWindow.get(), Qt::Key_F2, Qt::ShiftModifier);
    EXPECT_EQ(View()->GetCurrentLine(), 3);
    // Toggled again, the mark goes.
    QTest::keyClick(m_pWindow.get(), Qt::Key_M, Qt::ControlModifier);
    EXPECT_FALSE(m_pWindow->GetMarks().IsMarked(3));
    EXPECT_EQ(Filter()->GetListedLines(), (std::vector<qint64>{10, 20}));
}

std::vector<qint64> BetaLines(int nEnd) {
    std::vector<qint64> lines;
    for (int i = 2; i < nEnd; i += 3) lines.push_back(i);
    return lines;
}

TEST_F(HistoryWindowTest, TheFilterListsTheMatchingLinesAndAClickShowsOne) {
    OpenWindow();
    Filter()->SetQuery(QStringLiteral("BETA"), SearchOptions{});
    Filter()->StartSearch();
    ASSERT_TRUE(WaitFor([this] { return !Filter()->IsSearching(); }));
    EXPECT_EQ(Filter()->GetListedLines(), BetaLines(kLines));
    EXPECT_TRUE(Filter()->GetStateText().startsWith("13 matching lines"))
        << Filter()->GetStateText().toStdString();
    // A mark joins the matches in line order.
    View()->ShowLine(4);
    m_pWindow->OnToggleMark();
    std::vector<qint64> expected = BetaLines(kLines);
    expected.insert(expected.begin() + 1, 4);
    EXPECT_EQ(Filter()->GetListedLines(), expected);
    EXPECT_TRUE(Filter()->GetStateText().contains("; 1 marked lines"))
        << Filter()->GetStateText().toStdString();

    QListView* pList = Filter()->GetList();
    const QModelIndex row = pList->model()->index(3, 0);
    EXPECT_EQ(row.data().toString(), "9: line 9 beta");
    View()->ShowLine(39);
    QTest::mouseClick(pList->viewport(), Qt::LeftButton, Qt::NoModifier,
                      pList->visualRect(row).center());
    EXPECT_EQ(View()->GetCurrentLine(), 8);
    EXPECT_GE(8, View()->GetTopLine());
    EXPECT_LT(8, View()->GetTopLine() + View()->GetVisibleLines());
}

struct FilterCase {
    const char* pszName;
    const char* pszWhat;
    SearchOptions options;
    std::vector<qint64> lines;  // listed
    const char* pszState;       // the state text starts with this
};

void PrintTo(const FilterCase& row, std::ostream* pOut) {
    *pOut << row.pszName;
}

class HistoryFilterCases : public HistoryWindowTest,
                           public ::testing::WithParamInterface<FilterCase> {};

TEST_P(HistoryFilterCases, ListOrSay) {
    OpenWindow();
    Filter()->SetQuery(QString::fromUtf8(GetParam().pszWhat), GetParam().options);
    QTest::keyClick(Filter()->findChild<QLineEdit*>(QStringLiteral("HistoryFilterText")),
                    Qt::Key_Return);
    ASSERT_TRUE(WaitFor([this] { return !Filter()->IsSearching(); }));
    EXPECT_EQ(Filter()->GetListedLines(), GetParam().lines);
    EXPECT_TRUE(Filter()->GetStateText().startsWith(QString::fromUtf8(GetParam().pszState)))
        << Filter()->GetStateText().toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    History, HistoryFilterCases,
    ::testing::Values(
        FilterCase{"MatchCase", "BETA", SearchOptions{false, true, false}, {}, "0 matching lines"},
        FilterCase{"Expression",
                   "^line [13] ",
                   SearchOptions{true, false, false},
                   {0, 2},
                   "2 matching lines"},
        FilterCase{"WholeWord", "red", SearchOptions{false, false, true}, {1}, "1 matching lines"},
        FilterCase{"ExpressionError",
                   "line (",
                   SearchOptions{true, false, false},
                   {},
                   "The expression cannot be used: "}),
    [](const auto& row) { return std::string(row.param.pszName); });

// Lines written to the file later show, the view follows the end while the
// user is there, and the filter searches them too.
TEST_F(HistoryWindowTest, FollowsTheFileAsItGrows) {
    OpenWindow();
    Filter()->SetQuery(QStringLiteral("beta"), SearchOptions{});
    Filter()->StartSearch();
    ASSERT_TRUE(WaitFor([this] { return !Filter()->IsSearching(); }));
    {
        QFile file(m_strPath);
        ASSERT_TRUE(file.open(QIODevice::Append));
        file.write(LogLines(kLines, kLines + 20));
    }
    ASSERT_TRUE(
        WaitFor([this] { return View()->GetLineCount() == kLines + 20 && LastLineOnScreen(); }));
    EXPECT_TRUE(View()->IsFollowing());
    ASSERT_TRUE(WaitFor([this] { return Filter()->GetListedLines() == BetaLines(kLines + 20); }));

    // Scrolled back, the view stays where the user is.
    View()->ShowLine(0);
    const qint64 nTop = View()->GetTopLine();
    {
        QFile file(m_strPath);
        ASSERT_TRUE(file.open(QIODevice::Append));
        file.write(LogLines(kLines + 20, kLines + 30));
    }
    ASSERT_TRUE(WaitFor([this] { return View()->GetLineCount() == kLines + 30; }));
    EXPECT_EQ(View()->GetTopLine(), nTop);
    EXPECT_FALSE(LastLineOnScreen());
}

// A file cut short and written again is another log: the view shows it from
// its start, and the marks of the old lines are gone.
TEST_F(HistoryWindowTest, ALogCutShortIsShownAgainWithoutItsMarks) {
    OpenWindow();
    View()->ShowLine(5);
    m_pWindow->OnToggleMark();
    ASSERT_TRUE(m_pWindow->GetMarks().IsMarked(5));
    WriteAll(m_strPath, "a new log\n");
    // The index may show the new lines just before the window hears that the
    // log started again.
    ASSERT_TRUE(WaitFor([this] { return m_pWindow->GetMarks().IsEmpty(); }));
    ASSERT_TRUE(WaitFor(
        [this] { return View()->GetLineCount() == 1 && View()->ShownText(0) == "a new log"; }));
    EXPECT_TRUE(Filter()->GetListedLines().empty());
    EXPECT_EQ(View()->GetCurrentLine(), 0);
}

// Closing the window ends its log; View > History opens it again.
TEST_F(HistoryWindowTest, ClosingStopsTheLog) {
    OpenWindow();
    m_pWindow->close();
    EXPECT_FALSE(m_pWindow->IsOpen());
    EXPECT_EQ(m_pWindow->GetLog(), nullptr);
    EXPECT_EQ(View()->GetLineCount(), 0);
    EXPECT_FALSE(m_pWindow->IsOpenOn(m_strPath));
}

TEST_F(HistoryWindowTest, SendToDocumentGivesTheSelectedLinesBytes) {
    OpenWindow();
    View()->ShowLine(0);
    View()->SelectLines(2, 1);
    QSignalSpy spy(m_pWindow.get(), &CHistoryWindow::SendToDocument);
    QTest::keyClick(m_pWindow.get(), Qt::Key_Return, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).toByteArray(), LogLine(1) + '\n' + LogLine(2) + '\n');
    EXPECT_EQ(CHistoryView::PlainLines(spy.at(0).at(0).toByteArray()),
              "line 2 red alpha\nline 3 beta\n");
}

// A 10 MiB line shows cut to the screen, and the horizontal scroll bar
// reaches its end.
TEST_F(HistoryWindowTest, AHugeLineShowsCutWithTheRestReachable) {
    QByteArray huge(10 << 20, 'x');
    for (qsizetype i = 0; i < huge.size(); i += 1000) huge[i] = '|';
    huge.replace(0, 5, "START");
    huge.replace(huge.size() - 3, 3, "END");
    const QString strPath = m_dir.filePath(QStringLiteral("huge.log"));
    WriteAll(strPath, "before\n" + huge + "\nafter\n");
    OpenWindow(strPath);
    ASSERT_EQ(View()->GetLineCount(), 3);
    View()->ShowLine(1);
    const QString strStart = View()->ShownText(1);
    EXPECT_TRUE(strStart.startsWith("START")) << strStart.left(20).toStdString();
    EXPECT_LE(strStart.size(), 800 / View()->fontMetrics().horizontalAdvance('0') + 2);
    QScrollBar* pBar = View()->horizontalScrollBar();
    EXPECT_GE(pBar->maximum() + pBar->pageStep(), huge.size());
    pBar->setValue(pBar->maximum());
    EXPECT_TRUE(View()->ShownText(1).endsWith("END")) << View()->ShownText(1).toStdString();
    // The middle shows what is there, the marks every thousand bytes included.
    View()->SetHorizontalOffset(5'000'000);
    EXPECT_TRUE(View()->ShownText(1).startsWith("|xxx"))
        << View()->ShownText(1).left(10).toStdString();
}

// Characters of two bytes: the scroll bar's far end still shows the line's end.
TEST_F(HistoryWindowTest, TheEndOfALineOfWideCharactersIsReachable) {
    QByteArray line;
    for (int i = 0; i < 300; ++i) line += "\xd0\xb6";  // a Cyrillic letter
    line += "END";
    const QString strPath = m_dir.filePath(QStringLiteral("wide.log"));
    WriteAll(strPath, line + '\n');
    OpenWindow(strPath);
    View()->horizontalScrollBar()->setValue(View()->horizontalScrollBar()->maximum());
    EXPECT_TRUE(View()->ShownText(0).endsWith("END")) << View()->ShownText(0).toStdString();
}

TEST_F(HistoryWindowTest, AFileThatCannotBeReadIsSaid) {
    m_pWindow = std::make_unique<CHistoryWindow>();
    m_pWindow->show();
    const QString strMissing = m_dir.filePath(QStringLiteral("gone.log"));
    m_pWindow->Open(CLogSource::ForFile(strMissing), strMissing);
    ASSERT_TRUE(WaitFor([this] { return m_pWindow->GetStatusText().contains("gone.log"); }))
        << m_pWindow->GetStatusText().toStdString();
}

// ---- which files File > Open sends to the History ----------------------------------------

struct RouteCase {
    const char* pszName;
    QByteArray (*make)();
    qint64 nThreshold;
    bool bHistory;
};

void PrintTo(const RouteCase& row, std::ostream* pOut) {
    *pOut << row.pszName;
}

class OpenRoute : public ::testing::TestWithParam<RouteCase> {};

TEST_P(OpenRoute, SendsLargeLogsToTheHistory) {
    QTemporaryDir dir;
    const QString strPath = dir.filePath(QStringLiteral("file"));
    WriteAll(strPath, GetParam().make());
    EXPECT_EQ(CHistoryWindow::OpensInHistory(strPath, GetParam().nThreshold), GetParam().bHistory);
}

INSTANTIATE_TEST_SUITE_P(
    History, OpenRoute,
    ::testing::Values(RouteCase{"SmallText", [] { return LogLines(0, 100); }, 1 << 20, false},
                      RouteCase{"TextOverTheThreshold", [] { return LogLines(0, 100); }, 100, true},
                      RouteCase{"RtfOverTheThreshold",
                                [] { return QByteArray("{\\rtf1 ") + QByteArray(500, 'a'); }, 100,
                                false},
                      RouteCase{"ALineOfOneMebibyte",
                                [] { return "a\n" + QByteArray(1 << 20, 'b') + "\nc\n"; },
                                qint64(1) << 30, true},
                      RouteCase{"ALineJustShorter",
                                [] { return "a\n" + QByteArray((1 << 20) - 1, 'b') + "\nc\n"; },
                                qint64(1) << 30, false},
                      // A long line cut by the scan's reads is still seen as one.
                      RouteCase{"ALongLastLineWithoutABreak",
                                [] { return QByteArray(5 << 20, 'b'); }, qint64(1) << 30, true}),
    [](const auto& row) { return std::string(row.param.pszName); });

TEST(OpenRouteMissing, AFileThatIsNotThereGoesToTheDocument) {
    EXPECT_FALSE(CHistoryWindow::OpensInHistory(QStringLiteral("/nonexistent/file.log"), 1));
}

// ---- the program's commands ----------------------------------------------------------

class HistoryCommands : public ::testing::Test {
protected:
    void SetUp() override {
        MessageRecorder::Clear();
        m_strChannel = UniqueChannelName("history");
        QFile::remove(CAppProfile().GetFilePath());
    }
    void TearDown() override { QFile::remove(CAppProfile().GetFilePath()); }
    QStringList Args(const QStringList& rest) const {
        return QStringList{QStringLiteral("--channel"), QString::fromStdString(m_strChannel)} +
               rest;
    }
    QTemporaryDir m_dir;
    std::string m_strChannel;
};

// A file over the threshold opens in a History window, read-only, and the
// document stays as it was; a smaller one opens as a document.
TEST_F(HistoryCommands, FileOpenOfALargeLogOpensTheHistory) {
    {
        QSettings settings(CAppProfile().GetFilePath(), QSettings::NativeFormat);
        settings.setValue("History/OpenThreshold", "1K");
    }
    const QString strBig = m_dir.filePath(QStringLiteral("big.log"));
    WriteAll(strBig, LogLines(0, 200));
    const QString strSmall = m_dir.filePath(QStringLiteral("small.log"));
    WriteAll(strSmall, LogLines(0, 5));
    CTellarcApp app;
    ASSERT_TRUE(app.InitInstance(Args({strBig})));
    CMainFrame* pFrame = app.GetMainWnd();
    auto* pHistory = pFrame->findChild<CHistoryWindow*>(QStringLiteral("FileHistory"));
    ASSERT_NE(pHistory, nullptr);
    EXPECT_TRUE(pHistory->isVisible());
    EXPECT_TRUE(pHistory->IsOpenOn(strBig));
    EXPECT_TRUE(pHistory->GetStatusText().contains("Read-only"));
    EXPECT_NE(pHistory->findChild<QWidget*>(QStringLiteral("HistoryOpenNotice")), nullptr);
    EXPECT_TRUE(app.GetDocument()->GetTextDocument()->isEmpty());
    ASSERT_TRUE(WaitFor([&] { return pHistory->GetView()->GetLineCount() == 200; }));

    // Send to Document puts the lines at the caret, in their colours.
    pHistory->GetView()->SelectLines(0, 1);
    pHistory->OnSendToDocument();
    QTextDocument* pText = app.GetDocument()->GetTextDocument();
    EXPECT_EQ(pText->toPlainText(), "line 1 alpha\nline 2 red alpha\n");
    const QTextCursor red = pText->find(QStringLiteral("red"));
    ASSERT_FALSE(red.isNull());
    EXPECT_EQ(red.charFormat().foreground().color().rgb(),
              tellarc::CTerminalDecoder::PaletteColor(1));
    EXPECT_TRUE(pHistory->GetStatusText().contains("2 lines sent"))
        << pHistory->GetStatusText().toStdString();

    MessageRecorder::Reply() = tellarc::IDNO;  // the lines sent are not kept
    ASSERT_TRUE(app.OpenDocumentFile(strSmall));
    EXPECT_EQ(app.GetDocument()->GetTextDocument()->toPlainText().left(12), "line 1 alpha");
    EXPECT_EQ(pFrame->findChildren<CHistoryWindow*>(QStringLiteral("FileHistory")).size(), 1);
    app.ExitInstance();
}

// View > History opens the capture folder's log, and raises the same window
// the second time.
TEST_F(HistoryCommands, ViewHistoryShowsTheCaptureAndIsOneWindow) {
    CTellarcApp app;
    ASSERT_TRUE(app.InitInstance(Args({})));
    CMainFrame* pFrame = app.GetMainWnd();
    QAction* pCommand = pFrame->GetCommand(tellarc::ID_VIEW_HISTORY);
    ASSERT_NE(pCommand, nullptr);
    // Off or on, the History reads the channel's capture folder.
    pFrame->SetCapturing(false);
    const QString strFolder = pFrame->GetCaptureFolder();
    ASSERT_TRUE(QDir().mkpath(strFolder));
    WriteAll(strFolder + QStringLiteral("/capture-20260101-000000-1.txt"), LogLines(0, 7));
    pCommand->trigger();
    auto* pHistory = pFrame->findChild<CHistoryWindow*>(QStringLiteral("ChannelHistory"));
    ASSERT_NE(pHistory, nullptr);
    EXPECT_TRUE(pHistory->IsOpenOn(strFolder));
    ASSERT_TRUE(WaitFor([&] { return pHistory->GetView()->GetLineCount() >= 7; }));
    pCommand->trigger();
    EXPECT_EQ(pFrame->findChildren<CHistoryWindow*>(QStringLiteral("ChannelHistory")).size(), 1);
    app.ExitInstance();
    QFile::remove(strFolder + QStringLiteral("/capture-20260101-000000-1.txt"));
}

}  // namespace
