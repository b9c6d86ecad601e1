// Large texts never hold the window: nothing the view does on adopting,
// erasing, undoing or receiving lays out the whole text at once, the text
// stays short enough for the toolkit to lay out, and held text comes in
// without being laid out only to be thrown away.
#include <gtest/gtest.h>

#include <QAbstractTextDocumentLayout>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFontMetricsF>
#include <QImage>
#include <QLabel>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextLayout>
#include <QTimer>
#include <string>

#include "AppTestSupport.h"
#include "MainFrm.h"
#include "PlainText.h"
#include "Tellarc.h"
#include "TellarcDoc.h"
#include "TellarcView.h"

namespace {

constexpr COLORREF kRed = RGB(128, 0, 0);

// Lines "line N" for N in [nFrom, nTo), each ending in a line feed.
std::string Lines(int nFrom, int nTo) {
    std::string text;
    for (int i = nFrom; i < nTo; ++i) text += "line " + std::to_string(i) + "\n";
    return text;
}

bool LastLineLaidOut(const QTextDocument& doc) {
    return doc.lastBlock().layout()->lineCount() > 0;
}

// A shown view, so that its text has a width to be laid out at.
class LargeTextTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_view.resize(600, 400);
        m_view.show();
        m_view.OnInitialUpdate();
    }
    void Append(const std::string& bytes) {
        m_view.AppendText(bytes.data(), static_cast<int>(bytes.size()), kRed);
    }
    QTextDocument* Doc() const { return m_doc.GetTextDocument(); }
    // Lets the toolkit finish laying the text out in its steps, and the view
    // show it again.
    bool LaidOutInSteps() {
        return WaitFor(
            [&] {
                return !m_view.IsLayingOut() && LastLineLaidOut(*Doc()) && !m_view.IsHoldingView();
            },
            60000);
    }
    QString WriteFile(const QByteArray& bytes) {
        const QString strPath = m_dir.filePath(QStringLiteral("big.log"));
        QFile file(strPath);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return strPath;
    }

    QTemporaryDir m_dir;
    CTellarcDoc m_doc;
    CTellarcView m_view{&m_doc};
};

// Enough lines that laying them out at once is what a user would feel.
constexpr int kManyLines = 60000;

// Each way a whole text arrives in the view: none of them lays it out, the
// text is laid out in the toolkit's steps afterwards, and received text
// goes at its end.
struct AdoptCase {
    const char* pszName;
    std::function<void(LargeTextTest&)> arrive;
};

class Adopting : public LargeTextTest, public ::testing::WithParamInterface<AdoptCase> {
public:
    void OpenFile() {
        const QByteArray bytes = QByteArray::fromStdString(Lines(0, kManyLines));
        QString strError;
        ASSERT_TRUE(m_doc.OnOpenDocument(WriteFile(bytes), &strError)) << strError.toStdString();
    }
    // The view follows the end of a large text when the file replaces it.
    void OpenOverALargeText() {
        Append(Lines(0, kManyLines));
        ASSERT_TRUE(LaidOutInSteps());
        OpenFile();
    }
    void EraseAndUndo() {
        Append(Lines(0, kManyLines));
        ASSERT_TRUE(LaidOutInSteps());
        m_view.OnEditClearAll();
        m_view.OnEditUndo();
    }
};

TEST_P(Adopting, NothingIsLaidOutAtOnceAndReceivedTextGoesAtTheEnd) {
    GetParam().arrive(*this);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    EXPECT_FALSE(LastLineLaidOut(*Doc())) << "the whole text was laid out at once";
    EXPECT_TRUE(m_view.IsLayingOut());
    ASSERT_TRUE(LaidOutInSteps());
    Append("received\n");
    EXPECT_TRUE(Doc()->toPlainText().endsWith(QStringLiteral("line 59999\nreceived\n")))
        << Doc()->toPlainText().right(40).toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    LargeText, Adopting,
    ::testing::Values(
        AdoptCase{"OpenedFile",
                  [](LargeTextTest& fixture) { static_cast<Adopting&>(fixture).OpenFile(); }},
        AdoptCase{"UndoOfEraseAll",
                  [](LargeTextTest& fixture) { static_cast<Adopting&>(fixture).EraseAndUndo(); }},
        AdoptCase{
            "OpenedOverALargeTextShownAtItsEnd",
            [](LargeTextTest& fixture) { static_cast<Adopting&>(fixture).OpenOverALargeText(); }}),
    [](const auto& row) { return std::string(row.param.pszName); });

TEST_F(LargeTextTest, TheLineLimitKeepsTheTextShortEnoughToLayOut) {
    const int nLimit = tellarc::LineLimitFor(Doc()->defaultFont());
    EXPECT_LE(nLimit * QFontMetricsF(Doc()->defaultFont()).lineSpacing(),
              tellarc::kMaxLayoutHeight);
    QFont larger = Doc()->defaultFont();
    larger.setPointSizeF(larger.pointSizeF() * 4);
    EXPECT_LT(tellarc::LineLimitFor(larger), nLimit / 3) << "a larger font, fewer lines";
}

// A flood of short lines: the oldest go in steps, the newest is always there.
TEST_F(LargeTextTest, AFloodOfShortLinesKeepsTheNewestWithinTheLineLimit) {
    const int nLimit = tellarc::LineLimitFor(Doc()->defaultFont());
    const int nSent = nLimit * 2 + 1234;
    for (int i = 0; i < nSent; i += 5000) Append(Lines(i, std::min(nSent, i + 5000)));
    EXPECT_LE(Doc()->blockCount(), nLimit);
    EXPECT_GE(Doc()->blockCount(), nLimit / tellarc::kTrimDivisor - 5000);
    EXPECT_TRUE(Doc()->toPlainText().endsWith(QStringLiteral("line %1\n").arg(nSent - 1)));
    EXPECT_GT(m_view.GetCharsDropped(), 0);
    ASSERT_TRUE(LaidOutInSteps());
    EXPECT_LE(Doc()->documentLayout()->documentSize().height(), tellarc::kMaxLayoutHeight * 1.1);
}

// A larger font (a zoom, the Font dialog) makes the same lines taller.
TEST_F(LargeTextTest, ALargerFontMakesRoomFirst) {
    Append(Lines(0, 40000));
    QFont larger = Doc()->defaultFont();
    larger.setPointSizeF(larger.pointSizeF() * 8);
    const int nLimit = tellarc::LineLimitFor(larger);
    ASSERT_LT(nLimit, 40000) << "the font must be large enough for the test to mean anything";
    m_view.MakeRoomForFont(larger);
    EXPECT_LE(Doc()->blockCount(), nLimit);
    EXPECT_TRUE(Doc()->toPlainText().endsWith(QStringLiteral("line 39999\n")));
}

// An opened text with more lines than can be laid out keeps its last ones.
TEST_F(LargeTextTest, AnOpenedTextOfTooManyLinesIsCutBeforeItIsShown) {
    const int nLimit = tellarc::LineLimitFor(Doc()->defaultFont());
    QString strError;
    ASSERT_TRUE(m_doc.OnOpenDocument(WriteFile(QByteArray::fromStdString(Lines(0, nLimit + 1000))),
                                     &strError));
    EXPECT_LE(Doc()->blockCount(), nLimit);
    EXPECT_TRUE(Doc()->toPlainText().endsWith(QStringLiteral("line %1\n").arg(nLimit + 999)));
    EXPECT_GT(m_view.GetCharsDropped(), 0);
}

TEST_F(LargeTextTest, WhileSuspendedNothingIsLaidOutAndAfterwardsAllIsInSteps) {
    Append(Lines(0, 10));
    ASSERT_TRUE(LaidOutInSteps());
    m_view.SuspendLayout();
    m_view.SuspendLayout();  // nests
    Append(Lines(10, kManyLines));
    m_view.ResumeLayout();
    EXPECT_TRUE(m_view.IsLayoutSuspended());
    EXPECT_FALSE(LastLineLaidOut(*Doc()));
    m_view.ResumeLayout();
    EXPECT_FALSE(m_view.IsLayoutSuspended());
    EXPECT_FALSE(LastLineLaidOut(*Doc())) << "laid out in steps, not at once";
    ASSERT_TRUE(LaidOutInSteps());
    EXPECT_TRUE(Doc()->toPlainText().endsWith(QStringLiteral("line 59999\n")));
}

// ---- laid out again in steps -------------------------------------------------

// A change of width or of word wrap on a large text: nothing is laid out at
// once, the view shows what it showed until the text is laid out again, and
// then shows the end again, or the reader's line where it was.
struct WidthCase {
    const char* pszName;
    bool bFollowing;
    void (*change)(CTellarcView& view);
};

void Narrower(CTellarcView& view) {
    view.resize(450, 400);
}

void WrapOff(CTellarcView& view) {
    view.SetWordWrap(false);
}

class WidthChange : public LargeTextTest, public ::testing::WithParamInterface<WidthCase> {};

TEST_P(WidthChange, ShowsWhatItShowedUntilLaidOutThenTheEndOrTheReadersLine) {
    Append(Lines(0, kManyLines));
    ASSERT_TRUE(LaidOutInSteps());
    QScrollBar* pBar = m_view.verticalScrollBar();
    ASSERT_TRUE(WaitFor([&] { return pBar->maximum() > 0 && pBar->value() == pBar->maximum(); }));
    if (!GetParam().bFollowing) pBar->setValue(pBar->maximum() / 2);
    ASSERT_EQ(m_view.IsFollowing(), GetParam().bFollowing);
    const int nReaderLine = m_view.cursorForPosition(QPoint(0, 0)).blockNumber();
    const QImage before = m_view.viewport()->grab().toImage();

    GetParam().change(m_view);
    EXPECT_TRUE(m_view.IsHoldingView());
    EXPECT_TRUE(m_view.IsLayingOut());
    EXPECT_FALSE(LastLineLaidOut(*Doc())) << "the whole text was laid out at once";
    const QImage during = m_view.viewport()->grab().toImage();
    const QRect shown(QPoint(0, 0), during.size().boundedTo(before.size()));
    EXPECT_EQ(during.copy(shown), before.copy(shown)) << "the view showed something else meanwhile";

    ASSERT_TRUE(WaitFor([&] { return !m_view.IsHoldingView(); }, 60000));
    EXPECT_TRUE(LastLineLaidOut(*Doc()));
    EXPECT_EQ(m_view.IsFollowing(), GetParam().bFollowing);
    if (GetParam().bFollowing) {
        EXPECT_EQ(pBar->value(), pBar->maximum());
    } else {
        EXPECT_NEAR(m_view.cursorForPosition(QPoint(0, 0)).blockNumber(), nReaderLine, 1);
    }
}

INSTANTIATE_TEST_SUITE_P(LargeText, WidthChange,
                         ::testing::Values(WidthCase{"Following", true, Narrower},
                                           WidthCase{"ScrolledBack", false, Narrower},
                                           WidthCase{"WrapOffFollowing", true, WrapOff},
                                           WidthCase{"WrapOffScrolledBack", false, WrapOff}),
                         [](const auto& row) { return std::string(row.param.pszName); });

// With word wrap off a new width changes no line, so nothing is laid out
// again, as the layout's own signals show; an aligned paragraph (centred)
// needs the width, and is.
struct NoWrapCase {
    const char* pszName;
    bool bCentred;
};

class WidthChangeWithoutWrap : public LargeTextTest,
                               public ::testing::WithParamInterface<NoWrapCase> {};

TEST_P(WidthChangeWithoutWrap, LaysOutAgainOnlyForAnAlignedParagraph) {
    m_view.setLineWrapMode(QTextEdit::NoWrap);
    Append(Lines(0, kManyLines));
    if (GetParam().bCentred) {
        QTextCursor cursor(Doc());
        QTextBlockFormat centred;
        centred.setAlignment(Qt::AlignHCenter);
        cursor.setBlockFormat(centred);
    }
    ASSERT_TRUE(LaidOutInSteps());
    QCoreApplication::processEvents();
    int nLayoutSignals = 0;
    QAbstractTextDocumentLayout* pLayout = Doc()->documentLayout();
    QObject::connect(pLayout, &QAbstractTextDocumentLayout::update, [&] { ++nLayoutSignals; });
    QObject::connect(pLayout, &QAbstractTextDocumentLayout::documentSizeChanged,
                     [&] { ++nLayoutSignals; });
    m_view.resize(450, 400);
    QCoreApplication::processEvents();
    if (GetParam().bCentred) {
        EXPECT_GT(nLayoutSignals, 0);
        ASSERT_TRUE(LaidOutInSteps());
    } else {
        EXPECT_EQ(nLayoutSignals, 0);
        EXPECT_FALSE(m_view.IsLayingOut());
        EXPECT_TRUE(LastLineLaidOut(*Doc()));
    }
    EXPECT_FALSE(m_view.IsHoldingView() && !GetParam().bCentred);
}

INSTANTIATE_TEST_SUITE_P(LargeText, WidthChangeWithoutWrap,
                         ::testing::Values(NoWrapCase{"PlainLines", false},
                                           NoWrapCase{"ACentredParagraph", true}),
                         [](const auto& row) { return std::string(row.param.pszName); });

// A large text over its limit makes room in steps: the layout is suspended
// while the oldest lines go, a few thousand at a time, the text is laid out
// again in steps, and the view then shows the newest line.
TEST_F(LargeTextTest, OldLinesGoInStepsOnceOverTheLimit) {
    const int nLimit = 400 * 1024;
    m_view.SetTextLimit(nLimit);
    int nSent = 0;
    while (Doc()->characterCount() < nLimit - 4096) {
        Append(Lines(nSent, nSent + 100));
        nSent += 100;
    }
    ASSERT_TRUE(LaidOutInSteps());
    // How the view was each time lines went.
    int nDroppedSignals = 0;
    bool bAlwaysSuspended = true;
    bool bAlwaysWaiting = true;
    bool bAlwaysHeld = true;
    QObject::connect(&m_view, &CTellarcView::TextDropped, [&] {
        ++nDroppedSignals;
        bAlwaysSuspended = bAlwaysSuspended && m_view.IsLayoutSuspended();
        bAlwaysWaiting = bAlwaysWaiting && m_view.IsLayingOut();
        bAlwaysHeld = bAlwaysHeld && m_view.IsHoldingView();
    });
    Append(Lines(nSent, nSent + 1000));  // some 13 K characters: past the limit, within the share
    nSent += 1000;
    EXPECT_GT(Doc()->characterCount() - 1, nLimit) << "room is made in steps, not at once";
    EXPECT_EQ(nDroppedSignals, 0);
    ASSERT_TRUE(WaitFor([&] { return nDroppedSignals > 0 && !m_view.IsHoldingView(); }, 60000));
    EXPECT_TRUE(bAlwaysSuspended) << "lines went while the text was laid out";
    EXPECT_TRUE(bAlwaysWaiting) << "received text did not wait meanwhile";
    EXPECT_TRUE(bAlwaysHeld) << "the view did not show what it showed";
    EXPECT_GT(nDroppedSignals, 1) << "the lines went in more than one step";
    EXPECT_LE(Doc()->characterCount() - 1, nLimit - nLimit / tellarc::kTrimDivisor);
    EXPECT_GT(m_view.GetCharsDropped(), 0);
    EXPECT_TRUE(LastLineLaidOut(*Doc()));
    EXPECT_TRUE(Doc()->toPlainText().endsWith(QStringLiteral("line %1\n").arg(nSent - 1)));
    EXPECT_TRUE(m_view.IsFollowing());
    EXPECT_EQ(m_view.verticalScrollBar()->value(), m_view.verticalScrollBar()->maximum());
    EXPECT_TRUE(Doc()->isUndoRedoEnabled());
}

// ---- held text -------------------------------------------------------------

class HeldTextTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(m_frame.OnCreate(CMainFrame::ChannelUse::None), 0);
        m_frame.show();
        View()->OnInitialUpdate();
        View()->SetTextLimit(kLimit);
    }
    CTellarcView* View() { return m_frame.GetOutputView(); }
    QString Text() { return m_doc.GetTextDocument()->toPlainText(); }
    void Hold(const std::string& bytes) {
        ASSERT_TRUE(
            m_frame.GetIntakeQueue().Push(bytes.data(), static_cast<qsizetype>(bytes.size())));
    }

    static constexpr int kLimit = 64 * 1024;
    CTellarcApp m_app;
    CTellarcDoc m_doc;
    CMainFrame m_frame{m_app.GetProfile(), &m_doc, UniqueChannelName("held")};
};

// More held than the view keeps: the newest lines are shown, from a line's
// start, and what never went in counts as removed.
TEST_F(HeldTextTest, FlushingMoreThanTheViewKeepsShowsTheNewestLines) {
    m_frame.SetPaused(true);
    const int nLines = 200000;  // some 2.5 MB against a 64 KiB limit
    const std::string held = Lines(0, nLines);
    Hold(held);
    m_frame.FlushIntake();
    const QString strText = Text();
    EXPECT_TRUE(strText.endsWith(QStringLiteral("line %1\n").arg(nLines - 1)));
    EXPECT_TRUE(strText.startsWith(QStringLiteral("line "))) << "starts at a line";
    EXPECT_LE(strText.size(), kLimit);
    EXPECT_EQ(m_frame.GetIntakeQueue().GetHeldBytes(), 0);
    EXPECT_EQ(View()->GetCharsDropped() + strText.size(), static_cast<qint64>(held.size()));
}

// Resuming with much held catches up without laying out, and the window's
// own timers keep running meanwhile.
TEST_F(HeldTextTest, ResumingWithMuchHeldCatchesUpInSteps) {
    View()->SetTextLimit(tellarc::kTextLimit);
    m_frame.SetPaused(true);
    const int nLines = 600000;  // some 8 MB: more than a catch-up starts at
    Hold(Lines(0, nLines));
    ASSERT_GT(m_frame.GetIntakeQueue().GetHeldBytes(), CMainFrame::kCatchUpFrom);
    m_frame.SetPaused(false);
    EXPECT_TRUE(View()->IsLayoutSuspended());
    int nTicks = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] { ++nTicks; });
    tick.start(10);
    ASSERT_TRUE(WaitFor([&] { return m_frame.GetIntakeQueue().GetHeldBytes() == 0; }, 60000));
    EXPECT_GT(nTicks, 0) << "the event loop ran between the steps";
    ASSERT_TRUE(WaitFor([&] { return !View()->IsLayoutSuspended(); }, 10000));
    EXPECT_TRUE(Text().endsWith(QStringLiteral("line %1\n").arg(nLines - 1)));
}

// A save while paused keeps what is shown, and says that the held lines are
// not in the file.
TEST_F(HeldTextTest, SavingWhilePausedSaysTheHeldLinesAreLeftOut) {
    View()->AppendText("shown\n", 6, kRed);
    m_frame.SetPaused(true);
    Hold(Lines(0, 3));
    QTemporaryDir dir;
    const QString strPath = dir.filePath(QStringLiteral("paused.rtf"));
    ASSERT_TRUE(m_frame.DoSave(strPath, false));
    const auto* pPane = m_frame.findChild<QLabel*>(QStringLiteral("MessagePane"));
    ASSERT_NE(pPane, nullptr);
    EXPECT_EQ(pPane->text(),
              "Saved paused.rtf without the 3 lines held while paused: they are "
              "not shown yet, so they are not in the file.");
    EXPECT_EQ(m_frame.GetIntakeQueue().GetHeldLines(), 3) << "still held, still in order";
}

// ---- long lines in a text file ---------------------------------------------

struct LongLineCase {
    const char* pszName;
    QByteArray bytes;
    int nBlocks;           // paragraphs the document holds
    QByteArray written{};  // what Write gives back; empty: the bytes read
};

class LongLines : public ::testing::TestWithParam<LongLineCase> {};

// A long line is read as bounded paragraphs and written back as one line.
TEST_P(LongLines, ReadInPiecesAndWrittenBackWhole) {
    const LongLineCase& row = GetParam();
    QTextDocument doc;
    ASSERT_EQ(tellarc::CPlainText::Read(row.bytes, doc, {}), tellarc::CPlainText::Result::Ok);
    EXPECT_EQ(doc.blockCount(), row.nBlocks);
    // A character outside the basic plane may end a paragraph one longer.
    for (QTextBlock block = doc.begin(); block.isValid(); block = block.next())
        EXPECT_LE(block.length() - 1, tellarc::CPlainText::kMaxParagraph + 1);
    EXPECT_EQ(tellarc::CPlainText::Write(doc), row.written.isEmpty() ? row.bytes : row.written);
}

constexpr qsizetype kMax = tellarc::CPlainText::kMaxParagraph;

INSTANTIATE_TEST_SUITE_P(
    LargeText, LongLines,
    ::testing::Values(LongLineCase{"JustShortEnough", QByteArray(kMax, 'a') + "\nb\n", 3},
                      LongLineCase{"OneOver", QByteArray(kMax + 1, 'a') + "\nb\n", 4},
                      LongLineCase{"ThreeAndABit", QByteArray(3 * kMax + 5, 'a'), 4},
                      LongLineCase{
                          "TwoLongLines",
                          QByteArray(kMax + 1, 'a') + "\n" + QByteArray(kMax + 1, 'b') + "\n", 5},
                      // A four-byte character across the seam stays whole.
                      LongLineCase{"CharacterAtTheSeam",
                                   QByteArray(kMax - 1, 'a') + "\xF0\x9F\x98\x80" + "z\n", 3},
                      LongLineCase{"CrLfLineEnds", QByteArray(kMax + 1, 'a') + "\r\nb\r\n", 4,
                                   QByteArray(kMax + 1, 'a') + "\nb\n"}),
    [](const auto& row) { return std::string(row.param.pszName); });

}  // namespace

namespace {

// A text file of more lines than the view keeps: only the last ones are
// read, and the characters before them are counted.
struct LastLinesCase {
    const char* pszName;
    QByteArray bytes;
    qsizetype nMaxLines;
    QString strText;
    qsizetype nSkipped;
};

class LastLines : public ::testing::TestWithParam<LastLinesCase> {};

TEST_P(LastLines, OnlyTheLastLinesAreRead) {
    const LastLinesCase& row = GetParam();
    QTextDocument doc;
    tellarc::CPlainText::Options options;
    options.nMaxLines = row.nMaxLines;
    tellarc::CPlainText::Report report;
    ASSERT_EQ(tellarc::CPlainText::Read(row.bytes, doc, options, &report),
              tellarc::CPlainText::Result::Ok);
    EXPECT_EQ(doc.toPlainText(), row.strText);
    EXPECT_EQ(report.nCharsSkipped, row.nSkipped);
}

INSTANTIATE_TEST_SUITE_P(
    LargeText, LastLines,
    ::testing::Values(LastLinesCase{"NoLimit", "a\nb\nc\n", -1, "a\nb\nc\n", 0},
                      LastLinesCase{"FewerLinesThanTheLimit", "a\nb\n", 5, "a\nb\n", 0},
                      LastLinesCase{"FinalLineEnd", "a\nb\nc\nd\n", 2, "c\nd\n", 4},
                      LastLinesCase{"NoFinalLineEnd", "a\nb\nc", 2, "b\nc", 2},
                      LastLinesCase{"CharactersNotBytes", "\xC3\xA9\xC3\xA9\nb\nc\n", 2, "b\nc\n",
                                    3}),
    [](const auto& row) { return std::string(row.param.pszName); });

}  // namespace
