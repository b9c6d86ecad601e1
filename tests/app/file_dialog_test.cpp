// The File dialogs as the user meets them: Save As writes the form its filter
// names under the name as typed, starts with the form the document came in,
// and a plain Save keeps that form without asking; File Open offers the
// forms it reads.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <functional>
#include <memory>

#include "AppTestSupport.h"
#include "MainFrm.h"
#include "ModalAnswer.h"
#include "Tellarc.h"
#include "TellarcDoc.h"
#include "TellarcView.h"

namespace {

using Format = CTellarcDoc::FileFormat;

using DialogAnswer = ModalAnswer<QFileDialog>;

class FileDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        MessageRecorder::Clear();
        m_pDoc = std::make_unique<CTellarcDoc>();
        m_pFrame = std::make_unique<CMainFrame>(m_app.GetProfile(), m_pDoc.get(), std::string());
        ASSERT_EQ(m_pFrame->OnCreate(CMainFrame::ChannelUse::None), 0);
        m_pDoc->OnNewDocument();
        m_pFrame->GetOutputView()->OnInitialUpdate();
    }
    void TearDown() override {
        m_pFrame.reset();
        m_pDoc.reset();
    }
    QString Path(const QString& strName) const { return m_dir.filePath(strName); }
    void Type(const QString& strText) {
        QTextCursor cursor(m_pDoc->GetTextDocument());
        cursor.movePosition(QTextCursor::End);
        cursor.insertText(strText);
    }

    QTemporaryDir m_dir;
    CTellarcApp m_app;
    std::unique_ptr<CTellarcDoc> m_pDoc;
    std::unique_ptr<CMainFrame> m_pFrame;
};

struct SaveAsCase {
    const char* pszName;
    bool bOpenedFromLog;     // the document came from a plain text file
    const char* pszFilter;   // chosen; null: left as the dialog offered it
    const char* pszTyped;    // the name typed
    const char* pszOffered;  // the filter selected when the dialog opens
    bool bWritesText;
};

// Failures name the row rather than dump its bytes.
void PrintTo(const SaveAsCase& row, std::ostream* pOut) {
    *pOut << row.pszName;
}

class SaveAs : public FileDialogTest, public ::testing::WithParamInterface<SaveAsCase> {};

TEST_P(SaveAs, WritesTheChosenFormUnderTheNameAsTyped) {
    const SaveAsCase& row = GetParam();
    if (row.bOpenedFromLog) {
        WriteAll(Path("app.log"), "started\n");
        ASSERT_TRUE(m_pDoc->OnOpenDocument(Path("app.log")));
    }
    Type("caf\u00e9");
    QString strOffered;
    QStringList filters;
    DialogAnswer answer([&](QFileDialog* pDialog) {
        strOffered = pDialog->selectedNameFilter();
        filters = pDialog->nameFilters();
        if (row.pszFilter != nullptr) pDialog->selectNameFilter(row.pszFilter);
        pDialog->setDirectory(m_dir.path());
        auto* pName = pDialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(pName, nullptr);
        pName->setText(row.pszTyped);
        // As the Save button does; accept() itself is not public here.
        QMetaObject::invokeMethod(pDialog, "accept", Qt::DirectConnection);
    });
    EXPECT_TRUE(m_pFrame->DoSave(QString(), true));
    ASSERT_TRUE(answer.Answered());
    EXPECT_EQ(filters, QStringList({"Rich Text (*.rtf)", "Plain Text (*.txt *.log)"}));
    EXPECT_EQ(strOffered, row.pszOffered);

    const QString strSaved = Path(row.pszTyped);
    const QByteArray data = ReadAll(strSaved);
    if (row.bWritesText) {
        EXPECT_EQ(data, row.bOpenedFromLog ? "started\ncaf\xC3\xA9" : "caf\xC3\xA9");
        EXPECT_EQ(m_pDoc->GetFileFormat(), Format::PlainText);
    } else {
        EXPECT_TRUE(data.startsWith("{\\rtf1")) << data.left(40).toStdString();
        EXPECT_EQ(m_pDoc->GetFileFormat(), Format::Rtf);
    }
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files).filter(row.pszTyped),
              QStringList{row.pszTyped})
        << "no extension is added to the name typed";
    EXPECT_EQ(m_pDoc->GetTitle(), row.pszTyped);
    EXPECT_FALSE(m_pDoc->IsModified());
    ASSERT_FALSE(m_app.GetProfile().GetRecentFiles().isEmpty());
    EXPECT_EQ(m_app.GetProfile().GetRecentFiles().front(), strSaved);
}

INSTANTIATE_TEST_SUITE_P(
    Frame, SaveAs,
    ::testing::Values(SaveAsCase{"NewDocumentIsRtf", false, nullptr, "notes", "Rich Text (*.rtf)",
                                 false},
                      SaveAsCase{"RtfWithoutExtension", false, "Rich Text (*.rtf)", "report",
                                 "Rich Text (*.rtf)", false},
                      SaveAsCase{"TextWithoutExtension", false, "Plain Text (*.txt *.log)", "notes",
                                 "Rich Text (*.rtf)", true},
                      SaveAsCase{"TextWithExtension", false, "Plain Text (*.txt *.log)",
                                 "notes.txt", "Rich Text (*.rtf)", true},
                      SaveAsCase{"OpenedLogOffersText", true, nullptr, "copy.log",
                                 "Plain Text (*.txt *.log)", true},
                      SaveAsCase{"OpenedLogSavedAsRtf", true, "Rich Text (*.rtf)", "copy.rtf",
                                 "Plain Text (*.txt *.log)", false}),
    [](const auto& row) { return row.param.pszName; });

// A log opened, added to and saved with plain Save stays a plain text file
// (in UTF-8, whatever it was in) under its own name, and no dialog asks.
TEST_F(FileDialogTest, PlainSaveOfALogWritesTextBack) {
    const QString strPath = Path("service.log");
    WriteAll(strPath, "d\xE9j\xE0 vu\r\n");  // Latin-1, CR LF
    ASSERT_TRUE(m_pDoc->OnOpenDocument(strPath));
    Type("more\n");
    DialogAnswer unexpected([](QFileDialog*) { ADD_FAILURE() << "plain Save asked for a name"; });
    EXPECT_TRUE(m_pFrame->DoFileSave());
    EXPECT_FALSE(unexpected.Answered());
    EXPECT_EQ(ReadAll(strPath), "d\xC3\xA9j\xC3\xA0 vu\nmore\n");
    EXPECT_FALSE(m_pDoc->IsModified());
    EXPECT_EQ(m_pDoc->GetTitle(), "service.log");
}

TEST_F(FileDialogTest, OpenOffersBothFormsAndStartsWithAllFiles) {
    QStringList filters;
    QString strSelected;
    DialogAnswer answer([&](QFileDialog* pDialog) {
        filters = pDialog->nameFilters();
        strSelected = pDialog->selectedNameFilter();
    });
    m_app.OnFileOpen();
    ASSERT_TRUE(answer.Answered());
    EXPECT_EQ(filters,
              QStringList({"Rich Text (*.rtf)", "Plain Text (*.txt *.log)", "All Files (*)"}));
    EXPECT_EQ(strSelected, "All Files (*)");
}

}  // namespace
