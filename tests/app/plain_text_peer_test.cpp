// Another program reads what Save As writes as plain text: LibreOffice opens
// the file and writes its text back out, which must be the text we saved.
#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextCursor>
#include <QTextDocument>
#include <QUrl>

#include "TellarcDoc.h"
#include "TellarcView.h"

namespace {

class LibreOfficeReadsText : public ::testing::Test {
protected:
    void SetUp() override {
        m_strSoffice = QStandardPaths::findExecutable(QStringLiteral("soffice"));
        if (m_strSoffice.isEmpty()) GTEST_SKIP() << "soffice is not installed";
        ASSERT_TRUE(m_dir.isValid());
    }
    QString Path(const QString& strName) const { return m_dir.filePath(strName); }

    // The text LibreOffice reads from the file, as UTF-8; a private profile
    // keeps the user's own out of it.
    QByteArray ReadBack(const QString& strPath) {
        const QString strOut = Path(QStringLiteral("out"));
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(m_strSoffice,
                      {"-env:UserInstallation=" +
                           QUrl::fromLocalFile(Path(QStringLiteral("profile"))).toString(),
                       "--headless", "--norestore", "--nolockcheck", "--convert-to",
                       "txt:Text (encoded):UTF8", "--outdir", strOut, strPath});
        // Generous: the first start with a fresh profile can be slow on a busy machine.
        if (!process.waitForFinished(240000)) {
            process.kill();
            process.waitForFinished();
            ADD_FAILURE() << "soffice did not finish";
            return {};
        }
        QFile file(strOut + '/' + QFileInfo(strPath).fileName());
        if (!file.open(QIODevice::ReadOnly)) {
            ADD_FAILURE() << "soffice wrote nothing:\n" << process.readAll().toStdString();
            return {};
        }
        QByteArray text = file.readAll();
        // Its encoded text export marks the encoding; the mark is no text.
        if (text.startsWith("\xEF\xBB\xBF")) text.remove(0, 3);
        return text;
    }

    QString m_strSoffice;
    QTemporaryDir m_dir;
};

TEST_F(LibreOfficeReadsText, TheSameTextWeSaved) {
    CTellarcDoc doc;
    CTellarcView view(&doc);
    const QByteArray received = "received \xE4\xB8\xAD\xE6\x96\x87 \xD0\x96 \xF0\x9F\x98\x80\r\n";
    view.AppendText(received.constData(), int(received.size()), RGB(128, 0, 0));
    QTextCursor cursor(doc.GetTextDocument());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(QString::fromUtf8("caf\xC3\xA9 na\xC3\xAFve\tcolumn\npicture "));
    QImage image(4, 4, QImage::Format_RGB32);
    image.fill(Qt::blue);
    CTellarcCntrItem* pItem = doc.CreateClientItem(nullptr);
    ASSERT_TRUE(pItem->SetEmbeddedImage(image));
    pItem->InsertAt(cursor);
    cursor.insertText(QStringLiteral(" left out\nlast line\n"));

    const QString strPath = Path(QStringLiteral("notes.txt"));
    QString strError;
    ASSERT_TRUE(doc.OnSaveDocument(strPath, CTellarcDoc::FileFormat::PlainText, &strError))
        << strError.toStdString();
    EXPECT_EQ(ReadBack(strPath),
              "received \xE4\xB8\xAD\xE6\x96\x87 \xD0\x96 \xF0\x9F\x98\x80\n"
              "caf\xC3\xA9 na\xC3\xAFve\tcolumn\npicture  left out\nlast line\n");
}

}  // namespace
