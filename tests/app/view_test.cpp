// The output view over received text: the user's caret and selection at
// the receive point, following the end, Erase All and its undo, what the
// view says of each change, print margins and pictures. The placing rules
// themselves are tested on a bare text in tests/document.
#include <gtest/gtest.h>

#include <QAbstractTextDocumentLayout>
#include <QCoreApplication>
#include <QImage>
#include <QKeyEvent>
#include <QScrollBar>
#include <QTextBlock>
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

// The user's caret and selection never move for received text.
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
                                           PlaceCase{"SelectionToTheEnd", 11, 23},
                                           // Selected upwards from the end, as
                                           // shift+Up after ctrl+End does.
                                           PlaceCase{"SelectionUpFromTheEnd", 23, 11}),
                         [](const auto& row) { return row.param.pszName; });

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

// The placer tells the view of each change once (tests/document); the view
// says so to the window: the characters removed so far, once for each change
// that removed some, and each rule that gave up, once.
TEST_F(ViewTest, TellsRemovedTextAndTurnedOffRulesOncePerChange) {
    std::vector<qint64> dropped;
    QStringList turnedOff;
    QObject::connect(&m_view, &CTellarcView::TextDropped,
                     [&](qint64 nTotal) { dropped.push_back(nTotal); });
    QObject::connect(&m_view, &CTellarcView::HighlightRuleTurnedOff,
                     [&](const QString& strPattern) { turnedOff << strPattern; });
    m_view.SetTextLimit(40);
    m_view.SetHighlightRules({{"(a+)+$", QColor(), QColor(0, 255, 0)}});
    Append("line one\nline two\nline three\nline four\n");  // 39 characters
    Append("\x1b[31mred\x1b[0m tail!");                     // three lines go, in a batch of pieces
    EXPECT_EQ(dropped, std::vector<qint64>{29});
    const std::string hopeless = std::string(30, 'a') + "b\n";
    Append(hopeless);  // the rest goes, and the rule gives up
    EXPECT_EQ(dropped, (std::vector<qint64>{29, 48}));
    EXPECT_EQ(turnedOff, QStringList{"(a+)+$"});
    Append(hopeless);
    EXPECT_EQ(turnedOff.size(), 1) << "told once";
    EXPECT_EQ(m_view.GetTurnedOffRules(), QStringList{"(a+)+$"});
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
