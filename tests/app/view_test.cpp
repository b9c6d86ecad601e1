// The append rules of the output view: where text goes, which colour it
// takes, what happens to NUL bytes, split characters, the text limit and undo.
#include <gtest/gtest.h>

#include <QAbstractTextDocumentLayout>
#include <QCoreApplication>
#include <QImage>
#include <QKeyEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextImageFormat>
#include <QUrl>
#include <functional>
#include <string>
#include <vector>

#include "TellarcDoc.h"
#include "TellarcView.h"

namespace {

constexpr COLORREF kRed = RGB(128, 0, 0);
constexpr COLORREF kBlue = RGB(0, 0, 200);

class ViewTest : public ::testing::Test {
public:
    void SetUp() override { m_view.OnInitialUpdate(); }
    void Append(const std::string& bytes, COLORREF cr = kRed) {
        m_view.AppendText(bytes.data(), static_cast<int>(bytes.size()), cr);
    }
    QString Text() const { return m_doc.GetTextDocument()->toPlainText(); }
    QTextCharFormat FormatAt(int nPos) const {
        QTextCursor cursor(m_doc.GetTextDocument());
        cursor.setPosition(nPos + 1);  // the format of the character before
        return cursor.charFormat();
    }
    QColor ColorAt(int nPos) const { return FormatAt(nPos).foreground().color(); }
    // Text the user types at the very end, after what was received.
    void TypeAtEnd(const QString& strText) {
        QTextCursor cursor(m_doc.GetTextDocument());
        cursor.movePosition(QTextCursor::End);
        cursor.insertText(strText);
    }
    // The user's caret, as a click or the arrow keys leave it.
    void PlaceCaret(int nAnchor, int nPosition) {
        QTextCursor cursor(m_doc.GetTextDocument());
        cursor.setPosition(nAnchor);
        cursor.setPosition(nPosition, QTextCursor::KeepAnchor);
        m_view.setTextCursor(cursor);
    }

    CTellarcDoc m_doc;
    CTellarcView m_view{&m_doc};
};

struct AppendCase {
    const char* pszName;
    std::vector<std::pair<std::string, COLORREF>> appends;
    QString strExpected;
};

class AppendRules : public ViewTest, public ::testing::WithParamInterface<AppendCase> {};

TEST_P(AppendRules, TextAsDecoded) {
    const AppendCase& c = GetParam();
    for (const auto& [bytes, cr] : c.appends) Append(bytes, cr);
    EXPECT_EQ(Text(), c.strExpected);
}

using namespace std::string_literals;
INSTANTIATE_TEST_SUITE_P(
    View, AppendRules,
    ::testing::Values(
        AppendCase{"ZeroLength", {{""s, kRed}}, ""},
        AppendCase{"OnlyNulBytes", {{"\0\0\0"s, kRed}}, ""},
        AppendCase{"FirstByteNul", {{"\0ab"s, kRed}}, "ab"},
        AppendCase{"NulInside", {{"ab\0cd"s, kRed}}, "abcd"},
        AppendCase{"ColourChanges", {{"a"s, kRed}, {"b"s, kBlue}, {"c"s, kRed}}, "abc"},
        AppendCase{"NoLineBreakJoinsNextAppend",
                   {{"abc"s, kRed}, {"def\n"s, kRed}, {"g"s, kRed}},
                   "abcdef\ng"},
        AppendCase{"CrLfIsOneBreak", {{"a\r\nb"s, kRed}}, "a\nb"},
        AppendCase{"CrLfSplitAcrossAppends", {{"a\r"s, kRed}, {"\nb"s, kRed}}, "a\nb"},
        AppendCase{"LoneCrThenTwoLf", {{"a\r"s, kRed}, {"\n"s, kRed}, {"\nb"s, kRed}}, "a\n\nb"}),
    [](const ::testing::TestParamInfo<AppendCase>& row) { return row.param.pszName; });

TEST_F(ViewTest, AppendedTextTakesTheColourAndLaterColoursDoNotRepaintIt) {
    Append("red ", kRed);
    Append("blue", kBlue);
    EXPECT_EQ(ColorAt(0), QColor(128, 0, 0));
    EXPECT_EQ(ColorAt(3), QColor(128, 0, 0));
    EXPECT_EQ(ColorAt(4), QColor(0, 0, 200));
}

// Whatever format the end of the text has, received text is the colour in
// the document's default font and nothing else.
TEST_F(ViewTest, ReceivedTextTakesNothingFromAFormattedEnd) {
    Append("received before\n");
    QTextCharFormat pasted;
    pasted.setFontWeight(QFont::Bold);
    pasted.setFontItalic(true);
    pasted.setFontPointSize(20);
    pasted.setForeground(QColor(0, 0, 255));
    QTextBlockFormat centred;
    centred.setAlignment(Qt::AlignHCenter);
    QTextCursor end(m_doc.GetTextDocument());
    end.movePosition(QTextCursor::End);
    end.setBlockFormat(centred);
    end.insertText("pasted", pasted);  // as a paste at the end leaves it

    Append("after\nnext line\n");
    ASSERT_EQ(Text(), "received before\nafter\nnext line\npasted")
        << "received text goes in front of what the user put after it";
    const int nAfter = static_cast<int>(Text().indexOf("after"));
    const int nPasted = static_cast<int>(Text().indexOf("pasted"));
    for (int nPos = nAfter; nPos < nPasted; ++nPos) {
        if (Text()[nPos] == QLatin1Char('\n')) continue;
        const QTextCharFormat fmt = FormatAt(nPos);
        EXPECT_EQ(fmt.foreground().color(), QColor(128, 0, 0)) << nPos;
        EXPECT_NE(fmt.fontWeight(), QFont::Bold) << nPos;
        EXPECT_FALSE(fmt.fontItalic()) << nPos;
        EXPECT_FALSE(fmt.hasProperty(QTextFormat::FontPointSize)) << nPos;
    }
    QTextDocument* pText = m_doc.GetTextDocument();
    for (const char* pszLine : {"after", "next line"})
        EXPECT_NE(
            pText->findBlock(static_cast<int>(Text().indexOf(pszLine))).blockFormat().alignment(),
            Qt::AlignHCenter)
            << pszLine << ": a received line takes no paragraph format from its neighbours";
    EXPECT_EQ(pText->findBlock(nPasted).blockFormat().alignment(), Qt::AlignHCenter);
    EXPECT_EQ(FormatAt(nPasted + 1).fontWeight(), QFont::Bold) << "the paste keeps its format";
}

// A text whose last paragraph is formatted (as a file may leave it): received
// lines after it start from the default paragraph.
TEST_F(ViewTest, ReceivedLinesAfterAFormattedParagraphAreNotFormatted) {
    QTextCursor end(m_doc.GetTextDocument());
    QTextBlockFormat indented;
    indented.setIndent(3);
    end.setBlockFormat(indented);
    end.insertText("from a file");
    emit m_doc.TextDocumentReplaced(m_doc.GetTextDocument());  // as an open leaves it
    Append(" continued\nnew line\n");
    EXPECT_EQ(Text(), "from a file continued\nnew line\n");
    QTextDocument* pText = m_doc.GetTextDocument();
    EXPECT_EQ(pText->findBlock(0).blockFormat().indent(), 3);
    EXPECT_EQ(pText->findBlock(static_cast<int>(Text().indexOf("new line"))).blockFormat().indent(),
              0);
}

// The user's caret and selection never move for received text, and what the
// user typed is never split by it.
struct PlaceCase {
    const char* pszName;
    int nAnchor;
    int nPosition;
};

class UserPlace : public ViewTest, public ::testing::WithParamInterface<PlaceCase> {};

TEST_P(UserPlace, StaysWhereTheUserLeftIt) {
    const PlaceCase& c = GetParam();
    Append("first line\nsecond line\n");
    PlaceCaret(c.nAnchor, c.nPosition);
    const QString strSelected = m_view.textCursor().selectedText();
    Append("third\n");
    Append("fourth");
    EXPECT_EQ(Text(), "first line\nsecond line\nthird\nfourth");
    const QTextCursor after = m_view.textCursor();
    EXPECT_EQ(after.anchor(), c.nAnchor);
    EXPECT_EQ(after.position(), c.nPosition);
    EXPECT_EQ(after.selectedText(), strSelected);
}

INSTANTIATE_TEST_SUITE_P(View, UserPlace,
                         ::testing::Values(PlaceCase{"CaretAtTheStart", 0, 0},
                                           PlaceCase{"CaretInALine", 14, 14},
                                           PlaceCase{"SelectionForwards", 2, 8},
                                           PlaceCase{"SelectionBackwards", 15, 3},
                                           PlaceCase{"SelectionToTheEnd", 11, 23}),
                         [](const auto& row) { return row.param.pszName; });

TEST_F(ViewTest, TextTypedInTheMiddleStaysThereAndReceivedLinesStayWhole) {
    Append("line 1\nline 2\n");
    PlaceCaret(4, 4);
    m_view.textCursor().insertText("TY");  // as typing does, at the caret
    QTextCursor caret = m_view.textCursor();
    caret.insertText("PED");
    m_view.setTextCursor(caret);
    Append("line 3\nline ");
    Append("4\n");
    EXPECT_EQ(Text(), "lineTYPED 1\nline 2\nline 3\nline 4\n");
}

// Typed at the end, the user's text stays after what arrives, in one piece.
TEST_F(ViewTest, TextTypedAtTheEndStaysWholeAfterReceivedLines) {
    Append("line 1\n");
    PlaceCaret(7, 7);
    QTextCursor caret = m_view.textCursor();
    caret.insertText("my note");
    m_view.setTextCursor(caret);
    Append("line 2\n");
    EXPECT_EQ(Text(), "line 1\nline 2\nmy note");
    EXPECT_EQ(m_view.textCursor().position(), Text().size()) << "the caret stays after the note";
}

TEST_F(ViewTest, AfterNewReceivedTextKeepsItsColour) {
    Append("before", kRed);
    m_doc.OnNewDocument();
    m_view.OnInitialUpdate();
    ASSERT_TRUE(Text().isEmpty());
    Append("after", kRed);
    EXPECT_EQ(Text(), "after");
    EXPECT_EQ(ColorAt(2), QColor(128, 0, 0)) << "received text keeps its colour after File New";
}

TEST_F(ViewTest, CharacterSplitAcrossTwoAppendsArrivesWhole) {
    // U+00E9 and U+20AC in UTF-8, each cut after its first byte.
    Append("caf\xC3");
    Append("\xA9 costs 5\xE2\x82");
    Append("\xAC");
    EXPECT_EQ(Text(), QString::fromUtf8("caf\xC3\xA9 costs 5\xE2\x82\xAC"));
}

TEST_F(ViewTest, UndoNeverRemovesReceivedText) {
    Append("received\n");
    QTextCursor cursor(m_doc.GetTextDocument());
    cursor.insertText("typed ");  // the user's edit goes on the undo stack
    ASSERT_TRUE(m_doc.GetTextDocument()->isUndoAvailable());
    Append("more received");
    while (m_view.CanUndo()) m_view.OnEditUndo();
    EXPECT_TRUE(Text().endsWith("received\nmore received")) << Text().toStdString();
}

TEST_F(ViewTest, UndoAfterOnlyAppendsDoesNothing) {
    Append("one\n");
    Append("two\n");
    EXPECT_FALSE(m_view.CanUndo());
    m_view.OnEditUndo();
    EXPECT_EQ(Text(), "one\ntwo\n");
}

// Erase All asks nothing; Undo brings the text back in front of whatever
// arrived since, with its formats, and received text goes on at the end.
TEST_F(ViewTest, EraseAllThenUndoBringsTheTextBackBeforeNewText) {
    Append("old 1\nold 2\n");
    Append("blue\n", kBlue);
    m_view.OnEditClearAll();
    EXPECT_TRUE(Text().isEmpty());
    ASSERT_TRUE(m_view.CanUndo());
    Append("new 1\n");
    m_view.OnEditUndo();
    EXPECT_EQ(Text(), "old 1\nold 2\nblue\nnew 1\n");
    EXPECT_EQ(ColorAt(static_cast<int>(Text().indexOf("blue"))), QColor(0, 0, 200));
    EXPECT_FALSE(m_view.CanUndo());
    Append("new 2\n");
    EXPECT_EQ(Text(), "old 1\nold 2\nblue\nnew 1\nnew 2\n");
}

TEST_F(ViewTest, UndoOfEraseAllWithNothingArrivedLeavesReceivingAtTheEnd) {
    Append("old line");
    m_view.OnEditClearAll();
    m_view.OnEditUndo();
    EXPECT_EQ(Text(), "old line");
    Append(" goes on\n");
    EXPECT_EQ(Text(), "old line goes on\n");
}

// The user's edits after Erase All are undone first, then the erase.
TEST_F(ViewTest, UndoTakesTheUsersEditsBeforeTheEraseAll) {
    Append("old\n");
    m_view.OnEditClearAll();
    QTextCursor cursor(m_doc.GetTextDocument());
    cursor.insertText("note");
    m_view.OnEditUndo();
    EXPECT_TRUE(Text().isEmpty());
    m_view.OnEditUndo();
    EXPECT_EQ(Text(), "old\n");
}

TEST_F(ViewTest, AFileOpenedAfterEraseAllCannotBringTheErasedTextBack) {
    Append("old\n");
    m_view.OnEditClearAll();
    m_doc.OnNewDocument();
    emit m_doc.TextDocumentReplaced(m_doc.GetTextDocument());
    EXPECT_FALSE(m_view.CanUndo());
}

TEST_F(ViewTest, ArrivingTextMarksTheDocumentModified) {
    ASSERT_FALSE(m_doc.IsModified());
    Append("x");
    EXPECT_TRUE(m_doc.IsModified());
}

TEST_F(ViewTest, TextLimitRemovesOldestWholeLines) {
    m_view.SetTextLimit(40);
    Append("line one\nline two\nline three\nline four\n");  // 39 characters
    // 44 > 40: 4 must go, and a step of 20 more: three whole lines.
    Append("tail!");
    EXPECT_EQ(Text(), "line four\ntail!");
    EXPECT_EQ(m_view.GetCharsDropped(), 29);
}

// Removing lines costs about the same however many go, so the limit makes
// room for a step of appends at once instead of a little at every append.
TEST_F(ViewTest, TextLimitMakesRoomInSteps) {
    const int nLimit = 800;
    const int nLine = 50;
    const int nStep = nLimit / tellarc::kTrimDivisor;
    ASSERT_GE(nStep, 2 * nLine) << "the case needs a step of a few lines";
    m_view.SetTextLimit(nLimit);
    const std::string line(nLine - 1, 'x');
    for (int i = 0; i < nLimit / nLine; ++i) Append(line + "\n");
    ASSERT_EQ(m_view.GetCharsDropped(), 0);
    int nTrims = 0;
    QObject::connect(&m_view, &CTellarcView::TextDropped, [&nTrims] { ++nTrims; });
    Append(line + "\n");
    EXPECT_EQ(nTrims, 1);
    // The excess (one line) and a step, rounded up to whole lines.
    const int nDropped = (nLine + nStep + nLine - 1) / nLine * nLine;
    EXPECT_EQ(m_view.GetCharsDropped(), nDropped);
    const int nRoom = nLimit - static_cast<int>(Text().size());
    ASSERT_GE(nRoom, nStep);
    for (int i = 0; i < nRoom / nLine; ++i) Append(line + "\n");
    EXPECT_EQ(nTrims, 1) << "the step left room for the next appends";
    EXPECT_LE(Text().size(), nLimit);
    Append(line + "\n");
    EXPECT_EQ(nTrims, 2);
}

TEST_F(ViewTest, TextLimitCutsInsideASingleOverlongLine) {
    m_view.SetTextLimit(10);
    Append("abcdefgh");
    Append("ijkl");  // 12 > 10: 2 must go, and a step of 5 more
    EXPECT_EQ(Text(), "hijkl");
    EXPECT_EQ(m_view.GetCharsDropped(), 7);
}

TEST_F(ViewTest, TextLongerThanTheLimitKeepsItsTail) {
    m_view.SetTextLimit(5);
    Append("0123456789");
    EXPECT_EQ(Text(), "56789");
}

// An endless line is shown in paragraphs of a bounded length, so that the
// cost of an append does not grow with the line.
TEST_F(ViewTest, AnEndlessLineIsBrokenIntoBoundedParagraphs) {
    const int nMax = tellarc::kMaxReceivedParagraph;
    std::string sent;
    for (int i = 0; sent.size() < static_cast<size_t>(nMax) * 3 + 100; ++i)
        sent += static_cast<char>('a' + i % 26);
    for (size_t nAt = 0; nAt < sent.size(); nAt += 8192) Append(sent.substr(nAt, 8192));
    Append("\nnext\n");
    QString strJoined = Text();
    const QStringList paragraphs = strJoined.split(QLatin1Char('\n'));
    ASSERT_EQ(paragraphs.size(), 4 + 2);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(paragraphs[i].size(), nMax) << i;
    EXPECT_EQ(paragraphs[0] + paragraphs[1] + paragraphs[2] + paragraphs[3],
              QString::fromStdString(sent))
        << "nothing lost or added but the breaks";
    EXPECT_EQ(paragraphs[4], "next");
}

TEST_F(ViewTest, ABreakNeverSplitsACharacter) {
    const int nMax = tellarc::kMaxReceivedParagraph;
    // U+1F600 is two UTF-16 units; put one across the paragraph length.
    std::string sent(static_cast<size_t>(nMax) - 1, 'a');
    sent += "\xF0\x9F\x98\x80tail";
    Append(sent);
    for (const QString& strPart : Text().split(QLatin1Char('\n')))
        EXPECT_TRUE(QStringView(strPart).toString().isValidUtf16()) << strPart.size();
    EXPECT_EQ(Text().remove(QLatin1Char('\n')), QString::fromStdString(sent));
}

// Following, on a shown view: what the user does decides whether the view
// keeps showing the end as text arrives.
class FollowTest : public ViewTest {
public:
    void SetUp() override {
        ViewTest::SetUp();
        m_view.resize(400, 300);
        m_view.show();
        for (int i = 1; i <= 300; ++i) Append("line " + std::to_string(i) + "\n");
        Settle();
    }
    void Settle() {
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    }
    QScrollBar* Bar() { return m_view.verticalScrollBar(); }
    bool AtBottom() { return Bar()->value() == Bar()->maximum(); }
    void Key(int nKey, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QKeyEvent press(QEvent::KeyPress, nKey, mods);
        QCoreApplication::sendEvent(&m_view, &press);
    }
    void ArriveLines(int nCount) {
        for (int i = 0; i < nCount; ++i) Append("arrived\n");
        Settle();
    }
};

TEST_F(FollowTest, FollowsWhileTheEndIsShown) {
    ASSERT_GT(Bar()->maximum(), 0);
    EXPECT_TRUE(m_view.IsFollowing());
    EXPECT_TRUE(AtBottom());
    ArriveLines(20);
    EXPECT_TRUE(AtBottom());
}

struct LeaveCase {
    const char* pszName;
    std::function<void(FollowTest&)> leave;
    std::function<void(FollowTest&)> resume;
};

class LeaveAndResume : public FollowTest, public ::testing::WithParamInterface<LeaveCase> {};

TEST_P(LeaveAndResume, TheViewStaysUntilFollowingResumes) {
    GetParam().leave(*this);
    Settle();
    ASSERT_FALSE(m_view.IsFollowing());
    const int nValue = Bar()->value();
    const QTextCursor caret = m_view.textCursor();
    ArriveLines(25);
    EXPECT_EQ(Bar()->value(), nValue) << "the view stays where the user put it";
    EXPECT_EQ(m_view.textCursor().position(), caret.position());
    EXPECT_EQ(m_view.textCursor().anchor(), caret.anchor());
    EXPECT_EQ(m_view.GetLinesWhileAway(), 25);

    GetParam().resume(*this);
    Settle();
    EXPECT_TRUE(m_view.IsFollowing());
    EXPECT_EQ(m_view.GetLinesWhileAway(), 0);
    ArriveLines(5);
    EXPECT_TRUE(AtBottom());
}

const auto kCtrlEnd = [](FollowTest& fixture) { fixture.Key(Qt::Key_End, Qt::ControlModifier); };
const auto kToBottom = [](FollowTest& fixture) {
    fixture.Bar()->triggerAction(QAbstractSlider::SliderToMaximum);
};
const auto kScrollLock = [](FollowTest& fixture) { fixture.Key(Qt::Key_ScrollLock); };

INSTANTIATE_TEST_SUITE_P(
    View, LeaveAndResume,
    ::testing::Values(
        LeaveCase{"CtrlHomeThenCtrlEnd",
                  [](FollowTest& fixture) { fixture.Key(Qt::Key_Home, Qt::ControlModifier); },
                  kCtrlEnd},
        LeaveCase{"ScrollUpThenToTheBottom",
                  [](FollowTest& fixture) {
                      fixture.Bar()->triggerAction(QAbstractSlider::SliderPageStepSub);
                  },
                  kToBottom},
        LeaveCase{"SelectThenCtrlEnd", [](FollowTest& fixture) { fixture.PlaceCaret(20, 40); },
                  kCtrlEnd},
        LeaveCase{"ScrollLockTwice", kScrollLock, kScrollLock},
        LeaveCase{"ScrollLockThenScrollToTheBottom", kScrollLock, kToBottom},
        // The caret stays at the end while the wheel scrolls: Ctrl+End moves
        // only the view.
        LeaveCase{"ScrollUpWithTheCaretAtTheEndThenCtrlEnd",
                  [](FollowTest& fixture) {
                      fixture.Key(Qt::Key_End, Qt::ControlModifier);
                      fixture.Bar()->triggerAction(QAbstractSlider::SliderPageStepSub);
                  },
                  kCtrlEnd}),
    [](const auto& row) { return row.param.pszName; });

TEST_F(FollowTest, TrimmingKeepsTheLinesInFrontOfAReaderWhoScrolledBack) {
    m_view.SetTextLimit(static_cast<int>(Text().size()) + 200);
    Key(Qt::Key_Home, Qt::ControlModifier);
    Bar()->setValue(Bar()->maximum() * 3 / 4);  // below what the trim removes
    Settle();
    ASSERT_FALSE(m_view.IsFollowing());
    const QPoint probe(10, 10);
    const QString strShown = m_view.cursorForPosition(probe).block().text();
    ArriveLines(60);  // more than the limit allows: old lines go
    ASSERT_GT(m_view.GetCharsDropped(), 0);
    EXPECT_EQ(m_view.cursorForPosition(probe).block().text(), strShown);
}

TEST_F(ViewTest, PrintMarginsAreHalfAnInchOnEverySide) {
    EXPECT_EQ(m_view.GetMargins(), QMarginsF(720, 720, 720, 720));
}

// Pictures on screen: each is scaled to the size it is shown at once, however
// often the view repaints, and the document keeps the original.
struct RepaintCase {
    const char* pszName;
    QSize picture;
    QSize shown;
    int nCharacters;    // image characters in the text
    bool bOneResource;  // all of them show the same picture
    int nScalings;      // expected after several repaints
};

class PictureRepaints : public ViewTest, public ::testing::WithParamInterface<RepaintCase> {
protected:
    void InsertPictures() {
        const RepaintCase& c = GetParam();
        QImage picture(c.picture, QImage::Format_RGB32);
        picture.fill(Qt::blue);
        QTextCursor cursor(m_doc.GetTextDocument());
        for (int i = 0; i < c.nCharacters; ++i) {
            const QString strName = QStringLiteral("test-picture-%1").arg(c.bOneResource ? 0 : i);
            m_doc.GetTextDocument()->addResource(QTextDocument::ImageResource, QUrl(strName),
                                                 picture);
            QTextImageFormat fmt;
            fmt.setName(strName);
            fmt.setWidth(c.shown.width());
            fmt.setHeight(c.shown.height());
            cursor.insertImage(fmt);
        }
    }
    QImage Render() {
        QImage target(m_view.size(), QImage::Format_ARGB32);
        target.fill(Qt::white);
        m_view.render(&target);
        return target;
    }
    // The middle of the first picture, in the view's coordinates.
    QPoint FirstPictureMiddle() const {
        const QRectF block = m_doc.GetTextDocument()->documentLayout()->blockBoundingRect(
            m_doc.GetTextDocument()->begin());
        const QPoint inside = (block.topLeft() + QPointF(GetParam().shown.width() / 2.0,
                                                         GetParam().shown.height() / 2.0))
                                  .toPoint();
        return m_view.viewport()->mapTo(&m_view, inside);
    }
};

TEST_P(PictureRepaints, ScaleOncePerPictureAndSize) {
    InsertPictures();
    m_view.resize(700, 500);
    QImage shown;
    for (int i = 0; i < 4; ++i) shown = Render();
    EXPECT_EQ(m_view.GetPictureScalings(), GetParam().nScalings);
    EXPECT_EQ(shown.pixelColor(FirstPictureMiddle()), QColor(Qt::blue)) << "the picture is drawn";
    const QImage kept = m_doc.GetTextDocument()
                            ->resource(QTextDocument::ImageResource, QUrl("test-picture-0"))
                            .value<QImage>();
    EXPECT_EQ(kept.size(), GetParam().picture) << "the document keeps the original";
}

INSTANTIATE_TEST_SUITE_P(
    View, PictureRepaints,
    ::testing::Values(RepaintCase{"ShownSmaller", {1200, 900}, {120, 90}, 1, true, 1},
                      RepaintCase{"ShownLarger", {60, 45}, {120, 90}, 1, true, 1},
                      RepaintCase{"ShownAtItsOwnSize", {120, 90}, {120, 90}, 1, true, 0},
                      RepaintCase{"SamePictureTwice", {1200, 900}, {120, 90}, 2, true, 1},
                      RepaintCase{"TwoPictures", {1200, 900}, {120, 90}, 2, false, 2}),
    [](const ::testing::TestParamInfo<RepaintCase>& row) { return row.param.pszName; });

}  // namespace

namespace {

// ---------------------------------------------------------------- terminal output

using namespace std::string_literals;

struct TerminalViewCase {
    const char* pszName;
    std::vector<std::string> appends;
    QString strExpected;
};
void PrintTo(const TerminalViewCase& row, std::ostream* os) {
    *os << row.pszName;
}
class TerminalOutput : public ViewTest, public ::testing::WithParamInterface<TerminalViewCase> {};

TEST_P(TerminalOutput, ShowsWhatATerminalWouldShow) {
    for (const std::string& bytes : GetParam().appends) Append(bytes);
    EXPECT_EQ(Text(), GetParam().strExpected);
    EXPECT_FALSE(Text().contains(QChar(0x1B))) << "an escape character was kept";
}

INSTANTIATE_TEST_SUITE_P(
    View, TerminalOutput,
    ::testing::Values(
        TerminalViewCase{"ProgressInOneRead", {"10%\r50%\r100%\n"}, "100%\n"},
        TerminalViewCase{
            "ProgressAcrossReads", {"working 10%\r", "working 50%\r", "done\n"}, "done\n"},
        TerminalViewCase{"ShorterRewriteLeavesNothingBehind", {"long line\rshort"}, "short"},
        TerminalViewCase{
            "OnlyTheOpenLineIsRewritten", {"first\nsecond\rSECOND\n"}, "first\nSECOND\n"},
        TerminalViewCase{"CrLfAcrossReadsIsOneBreak", {"line\r", "\nnext"}, "line\nnext"},
        TerminalViewCase{"CrAtTheEndWaits", {"shown\r"}, "shown"},
        TerminalViewCase{"Backspace", {"abx\bc"}, "abc"},
        TerminalViewCase{"BackspaceAcrossReads", {"abx", "\b\bc"}, "ac"},
        TerminalViewCase{"BackspaceNeverTakesALineBreak", {"a\n\b\bb"}, "a\nb"},
        TerminalViewCase{"BackspaceTakesAWholeCharacter", {"a\xF0\x9F\x98\x80\bb"}, "ab"},
        TerminalViewCase{"ProgressBarWithErase",
                         {"\x1b[2K\r[##  ] 50%", "\x1b[2K\r[####] 100%\n"},
                         "[####] 100%\n"},
        TerminalViewCase{
            "CompilerDiagnostic",
            {"\x1b[01m\x1b[Kmain.c:3:5:\x1b[m\x1b[K \x1b[01;31m\x1b[Kerror: \x1b[m\x1b[K"
             "expected ';'\n"},
            "main.c:3:5: error: expected ';'\n"}),
    [](const ::testing::TestParamInfo<TerminalViewCase>& row) {
        return std::string(row.param.pszName);
    });

TEST_F(ViewTest, SgrSequencesBecomeFormatsOfTheReceivedText) {
    Append("\x1b[1;31merror\x1b[0m: x\n\x1b[3;4;38;2;1;2;3mfine\x1b[7m!");
    ASSERT_EQ(Text(), "error: x\nfine!");
    EXPECT_EQ(ColorAt(0), QColor(0xCD, 0, 0)) << "the palette's red";
    EXPECT_EQ(FormatAt(0).fontWeight(), QFont::Bold);
    EXPECT_EQ(ColorAt(5), QColor(128, 0, 0)) << "back to the received colour";
    EXPECT_NE(FormatAt(5).fontWeight(), QFont::Bold);
    EXPECT_EQ(ColorAt(9), QColor(1, 2, 3));
    EXPECT_TRUE(FormatAt(9).fontItalic());
    EXPECT_TRUE(FormatAt(9).fontUnderline());
    // Inverse: the text colour becomes the background, the page's white the text.
    EXPECT_EQ(FormatAt(13).background().color(), QColor(1, 2, 3));
    EXPECT_EQ(ColorAt(13), QColor(Qt::white));
}

TEST_F(ViewTest, ARewrittenLineNeverTouchesTextTheUserTyped) {
    Append("received\n");
    TypeAtEnd("TYPED");
    Append("step 1\rstep 2\n");
    EXPECT_EQ(Text(), "received\nstep 2\nTYPED");
}

HighlightRules Rules() {
    return {{"error|fatal", QColor(), QColor(255, 200, 200)},
            {"warn\\w*", QColor(0, 0, 255), QColor()},
            {"(unclosed", QColor(), QColor(0, 255, 0)}};  // invalid: skipped
}

TEST_F(ViewTest, HighlightRulesMarkMatchesInReceivedLines) {
    m_view.SetHighlightRules(Rules());
    Append("ok\nan error here\nwarning: x\nfat");
    Append("al at the end\n");
    ASSERT_EQ(Text(), "ok\nan error here\nwarning: x\nfatal at the end\n");
    const QString strText = Text();
    const auto background = [&](int nPos) { return FormatAt(nPos).background().color(); };
    const int nError = static_cast<int>(strText.indexOf("error"));
    const int nFatal = static_cast<int>(strText.indexOf("fatal"));
    const int nWarning = static_cast<int>(strText.indexOf("warning"));
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(background(nError + i), QColor(255, 200, 200)) << i;
        EXPECT_EQ(background(nFatal + i), QColor(255, 200, 200))
            << "a match completed by a later read";
    }
    EXPECT_NE(background(nError - 1), QColor(255, 200, 200)) << "only the match is marked";
    EXPECT_NE(background(nError + 5), QColor(255, 200, 200));
    EXPECT_EQ(ColorAt(nWarning), QColor(0, 0, 255));
    EXPECT_EQ(ColorAt(nWarning + 6), QColor(0, 0, 255));
    EXPECT_EQ(ColorAt(nWarning + 7), QColor(128, 0, 0)) << "past the match: the received colour";
    EXPECT_EQ(m_view.GetHighlightRules().size(), 3u)
        << "the invalid rule is kept, only not applied";
}

TEST_F(ViewTest, HighlightRulesLeaveTextThatWasThereAlone) {
    Append("an error before the rules\n");
    TypeAtEnd("typed error\n");
    m_view.SetHighlightRules(Rules());
    Append("a new error\n");
    const QString strText = Text();
    EXPECT_NE(FormatAt(static_cast<int>(strText.indexOf("error"))).background().color(),
              QColor(255, 200, 200));
    ASSERT_EQ(strText, "an error before the rules\na new error\ntyped error\n");
    EXPECT_EQ(FormatAt(static_cast<int>(strText.indexOf("new error") + 4)).background().color(),
              QColor(255, 200, 200));
    EXPECT_NE(FormatAt(static_cast<int>(strText.indexOf("typed error") + 6)).background().color(),
              QColor(255, 200, 200))
        << "the user's own text is not received text";
}

}  // namespace

namespace {
TEST_F(ViewTest, AnOpenLineBeforeTypedTextEndsWithoutAnEmptyParagraph) {
    Append("received\n");
    TypeAtEnd("TYPED");
    Append("step 1");
    Append("\nnext\n");
    EXPECT_EQ(Text(), "received\nstep 1\nnext\nTYPED");
}
}  // namespace

namespace {
// A CR whose line the view was about to rewrite belongs to the old stream: a
// reattach starts afresh, as it does for a CR still held in the decoder.
TEST_F(ViewTest, ResetDropsAReturnStillToBeDone) {
    Append("abc\r\x1b[K");
    m_view.ResetReceivedLineState();
    Append("def");
    EXPECT_EQ(Text(), "abcdef");
}
}  // namespace

namespace {
// A rule whose expression gives up on a line would hold every batch that
// brings such a line: it is turned off, said once, and stays off when the
// same rules are set again; the other rules go on marking.
TEST_F(ViewTest, AHighlightRuleTooComplexForALineIsTurnedOff) {
    const HighlightRules rules = {{"(a+)+$", QColor(), QColor(0, 255, 0)},
                                  {"error", QColor(), QColor(255, 200, 200)}};
    QStringList told;
    QObject::connect(&m_view, &CTellarcView::HighlightRuleTurnedOff,
                     [&](const QString& strPattern) { told << strPattern; });
    m_view.SetHighlightRules(rules);
    const std::string hopeless = std::string(30, 'a') + "b error\n";
    Append(hopeless);
    EXPECT_EQ(told, QStringList{"(a+)+$"});
    EXPECT_EQ(m_view.GetTurnedOffRules(), QStringList{"(a+)+$"});
    EXPECT_EQ(FormatAt(32).background().color(), QColor(255, 200, 200)) << "the rule after it";
    Append(hopeless);
    m_view.SetHighlightRules(rules);
    Append(hopeless + "aaa\n");
    EXPECT_EQ(told.size(), 1) << "told once";
    EXPECT_NE(FormatAt(static_cast<int>(Text().lastIndexOf("aaa"))).background().color(),
              QColor(0, 255, 0))
        << "still off after the same rules were set again";
    EXPECT_EQ(m_view.GetHighlightRules(), rules) << "the rule itself is kept";
}
}  // namespace
