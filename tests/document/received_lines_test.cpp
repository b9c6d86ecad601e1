// Lines brought from the History into a document: the text they show on a
// terminal, in the colours their sequences set, and never a change to the
// text that was there before them.
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <gtest/gtest.h>

#include "ReceivedLines.h"
#include "TerminalDecoder.h"

using tellarc::CReceivedLines;

namespace {

const QColor kReceived(0x80, 0, 0);

struct InsertCase {
    const char* pszName;
    const char* pszBefore;  // the document's text, the cursor at its end
    QByteArray bytes;
    const char* pszAfter;
    // A character of the result and the colour it must have.
    int nProbe;
    QColor probeColor;
};

class ReceivedLinesInsert : public ::testing::TestWithParam<InsertCase> {};

TEST_P(ReceivedLinesInsert, ShowsWhatATerminalShows) {
    const InsertCase& c = GetParam();
    QTextDocument doc;
    QTextCursor cursor(&doc);
    cursor.insertText(QString::fromUtf8(c.pszBefore));
    const int nInserted = CReceivedLines::Insert(cursor, c.bytes, kReceived);
    const QString strAfter = doc.toPlainText();
    EXPECT_EQ(strAfter, QString::fromUtf8(c.pszAfter));
    EXPECT_EQ(nInserted, strAfter.size() - QString::fromUtf8(c.pszBefore).size());
    EXPECT_EQ(cursor.position(), doc.characterCount() - 1) << "the cursor ends after the lines";
    QTextCursor probe(&doc);
    probe.setPosition(c.nProbe + 1);  // the format of the character before
    EXPECT_EQ(probe.charFormat().foreground().color(), c.probeColor);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReceivedLinesInsert,
    ::testing::Values(
        InsertCase{"PlainLinesInTheReceivedColour", "", "one\ntwo\n", "one\ntwo\n", 4, kReceived},
        InsertCase{"SgrColourKept", "", "a \x1b[31mred\x1b[0m b\n", "a red b\n", 2,
                   QColor::fromRgb(tellarc::CTerminalDecoder::PaletteColor(1))},
        InsertCase{"ColourEndsWithItsSequence", "", "a \x1b[31mred\x1b[0m b\n", "a red b\n", 6,
                   kReceived},
        InsertCase{"ReturnRewritesItsLine", "", "50%\r100%\nnext\n", "100%\nnext\n", 0, kReceived},
        InsertCase{"BackspaceTakesOneBack", "", "abx\bc\n", "abc\n", 2, kReceived},
        InsertCase{"ReturnNeverReachesTextBefore", "typed ", "xx\rok\n", "typed ok\n", 6,
                   kReceived},
        InsertCase{"BackspaceNeverReachesTextBefore", "typed", "\b\bX\n", "typedX\n", 5, kReceived},
        InsertCase{"OtherSequencesLeftOut", "",
                   "\x1b]0;title\x07"
                   "a\x1b[2Kb\n",
                   "ab\n", 1, kReceived},
        InsertCase{"InverseSwapsTextAndPage", "", "\x1b[7minv\x1b[0m\n", "inv\n", 0,
                   QColor(Qt::white)}),
    [](const auto& info) { return std::string(info.param.pszName); });

// One Undo takes all the lines back out: they came in as one edit.
TEST(ReceivedLines, OneUndoTakesThemOut) {
    QTextDocument doc;
    QTextCursor cursor(&doc);
    cursor.insertText("kept");
    doc.clearUndoRedoStacks();
    CReceivedLines::Insert(cursor, "1\n2\n3\n", kReceived);
    ASSERT_EQ(doc.toPlainText(), "kept1\n2\n3\n");
    doc.undo();
    EXPECT_EQ(doc.toPlainText(), "kept");
}

}  // namespace
