// The append rules of the output view: where text goes, which colour it
// takes, what happens to NUL bytes, split characters, the text limit and undo.
#include <gtest/gtest.h>

#include <QAbstractTextDocumentLayout>
#include <QImage>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextImageFormat>
#include <QUrl>
#include <string>
#include <vector>

#include "TellarcDoc.h"
#include "TellarcView.h"

namespace {

constexpr COLORREF kRed = RGB(128, 0, 0);
constexpr COLORREF kBlue = RGB(0, 0, 200);

class ViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        CTellarcView::s_crLastColor = CTellarcView::kNoColorYet;
        m_view.OnInitialUpdate();
    }
    void Append(const std::string& bytes, COLORREF cr = kRed) {
        m_view.AppendText(bytes.data(), static_cast<int>(bytes.size()), cr);
    }
    QString Text() const { return m_doc.GetTextDocument()->toPlainText(); }
    QColor ColorAt(int nPos) const {
        QTextCursor cursor(m_doc.GetTextDocument());
        cursor.setPosition(nPos + 1);  // the format of the character before
        return cursor.charFormat().foreground().color();
    }

    CTellarcDoc m_doc;
    CTellarcView m_view{&m_doc};
};

struct AppendCase {
    const char* pszName;
    std::vector<std::pair<std::string, COLORREF>> appends;
    QString strExpected;
    int nFormatApplications;
    COLORREF crLastAfter;
};

class AppendRules : public ViewTest, public ::testing::WithParamInterface<AppendCase> {};

TEST_P(AppendRules, TextAndColourState) {
    const AppendCase& c = GetParam();
    for (const auto& [bytes, cr] : c.appends) Append(bytes, cr);
    EXPECT_EQ(Text(), c.strExpected);
    EXPECT_EQ(m_view.GetFormatApplications(), c.nFormatApplications);
    EXPECT_EQ(CTellarcView::s_crLastColor, c.crLastAfter);
}

using namespace std::string_literals;
INSTANTIATE_TEST_SUITE_P(
    View, AppendRules,
    ::testing::Values(
        AppendCase{"ZeroLength", {{""s, kRed}}, "", 0, CTellarcView::kNoColorYet},
        AppendCase{"OnlyNulBytes", {{"\0\0\0"s, kRed}}, "", 0, CTellarcView::kNoColorYet},
        AppendCase{"FirstByteNul", {{"\0ab"s, kRed}}, "ab", 1, kRed},
        AppendCase{"NulInside", {{"ab\0cd"s, kRed}}, "abcd", 1, kRed},
        AppendCase{
            "SameColourTwiceAppliesOnce", {{"one "s, kRed}, {"two"s, kRed}}, "one two", 1, kRed},
        AppendCase{"ColourChangeAppliesAgain",
                   {{"a"s, kRed}, {"b"s, kBlue}, {"c"s, kRed}},
                   "abc",
                   3,
                   kRed},
        AppendCase{"NoLineBreakJoinsNextAppend",
                   {{"abc"s, kRed}, {"def\n"s, kRed}, {"g"s, kRed}},
                   "abcdef\ng",
                   1,
                   kRed},
        AppendCase{"CrLfIsOneBreak", {{"a\r\nb"s, kRed}}, "a\nb", 1, kRed},
        AppendCase{"CrLfSplitAcrossAppends", {{"a\r"s, kRed}, {"\nb"s, kRed}}, "a\nb", 1, kRed},
        AppendCase{
            "LoneCrThenTwoLf", {{"a\r"s, kRed}, {"\n"s, kRed}, {"\nb"s, kRed}}, "a\n\nb", 1, kRed}),
    [](const ::testing::TestParamInfo<AppendCase>& row) { return row.param.pszName; });

TEST_F(ViewTest, AppendedTextTakesTheColourAndLaterColoursDoNotRepaintIt) {
    Append("red ", kRed);
    Append("blue", kBlue);
    EXPECT_EQ(ColorAt(0), QColor(128, 0, 0));
    EXPECT_EQ(ColorAt(3), QColor(128, 0, 0));
    EXPECT_EQ(ColorAt(4), QColor(0, 0, 200));
}

TEST_F(ViewTest, AppendGoesToTheEndWhateverTheUserSelected) {
    Append("first line\nsecond line\n");
    QTextCursor cursor(m_doc.GetTextDocument());
    cursor.setPosition(2);
    cursor.setPosition(8, QTextCursor::KeepAnchor);
    m_view.setTextCursor(cursor);

    Append("third");
    EXPECT_EQ(Text(), "first line\nsecond line\nthird");
    const QTextCursor after = m_view.textCursor();
    EXPECT_FALSE(after.hasSelection());
    EXPECT_EQ(after.position(), static_cast<int>(Text().size()));
}

TEST_F(ViewTest, StaticColourIsSharedByAllViews) {
    CTellarcDoc otherDoc;
    CTellarcView otherView(&otherDoc);
    Append("x", kRed);
    otherView.AppendText("y", 1, kRed);
    EXPECT_EQ(otherView.GetFormatApplications(), 0);
}

TEST_F(ViewTest, AfterNewTheSameColourAppliesNoFormat) {
    Append("before", kRed);
    ASSERT_EQ(m_view.GetFormatApplications(), 1);
    m_doc.OnNewDocument();
    m_view.OnInitialUpdate();
    ASSERT_TRUE(Text().isEmpty());
    Append("after", kRed);
    EXPECT_EQ(Text(), "after");
    EXPECT_EQ(m_view.GetFormatApplications(), 1);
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
    QTextCursor cursor = m_view.textCursor();
    cursor.insertText("typed");  // the user's edit goes on the undo stack
    ASSERT_TRUE(m_doc.GetTextDocument()->isUndoAvailable());
    Append("\nmore received");
    while (m_doc.GetTextDocument()->isUndoAvailable()) m_view.undo();
    EXPECT_TRUE(Text().startsWith("received\n"));
    EXPECT_TRUE(Text().endsWith("more received"));
}

TEST_F(ViewTest, UndoAfterOnlyAppendsDoesNothing) {
    Append("one\n");
    Append("two\n");
    EXPECT_FALSE(m_doc.GetTextDocument()->isUndoAvailable());
    m_view.undo();
    EXPECT_EQ(Text(), "one\ntwo\n");
}

TEST_F(ViewTest, ArrivingTextMarksTheDocumentModified) {
    ASSERT_FALSE(m_doc.IsModified());
    Append("x");
    EXPECT_TRUE(m_doc.IsModified());
}

TEST_F(ViewTest, TextLimitRemovesOldestWholeLines) {
    m_view.SetTextLimit(30);
    Append("line one\nline two\nline three\n");  // 29 characters
    Append("tail!");                             // 34 > 30: "line one\n" must go
    EXPECT_EQ(Text(), "line two\nline three\ntail!");
    EXPECT_EQ(m_view.GetCharsDropped(), 9);
    EXPECT_LE(Text().size(), 30);
}

TEST_F(ViewTest, TextLimitCutsInsideASingleOverlongLine) {
    m_view.SetTextLimit(10);
    Append("abcdefgh");
    Append("ijkl");
    EXPECT_EQ(Text(), "cdefghijkl");
    EXPECT_EQ(m_view.GetCharsDropped(), 2);
}

TEST_F(ViewTest, TextLongerThanTheLimitKeepsItsTail) {
    m_view.SetTextLimit(5);
    Append("0123456789");
    EXPECT_EQ(Text(), "56789");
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
