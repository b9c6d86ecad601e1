// Another program reads what we save: LibreOffice opens a plain text file
// and writes its text back out, which must be the text we saved; and it reads
// the colours that terminal sequences gave received text from our RTF.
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
#include <QXmlStreamReader>
#include <vector>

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
        QByteArray text = Convert(strPath, QStringLiteral("txt:Text (encoded):UTF8"),
                                  QFileInfo(strPath).fileName());
        // Its encoded text export marks the encoding; the mark is no text.
        if (text.startsWith("\xEF\xBB\xBF")) text.remove(0, 3);
        return text;
    }

    // The file LibreOffice makes of strPath with its filter strConvertTo,
    // named strOutName in the output folder.
    QByteArray Convert(const QString& strPath, const QString& strConvertTo,
                       const QString& strOutName) {
        const QString strOut = Path(QStringLiteral("out"));
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(m_strSoffice,
                      {"-env:UserInstallation=" +
                           QUrl::fromLocalFile(Path(QStringLiteral("profile"))).toString(),
                       "--headless", "--norestore", "--nolockcheck", "--convert-to", strConvertTo,
                       "--outdir", strOut, strPath});
        // Generous: the first start with a fresh profile can be slow on a busy machine.
        if (!process.waitForFinished(240000)) {
            process.kill();
            process.waitForFinished();
            ADD_FAILURE() << "soffice did not finish";
            return {};
        }
        QFile file(strOut + '/' + strOutName);
        if (!file.open(QIODevice::ReadOnly)) {
            ADD_FAILURE() << "soffice wrote nothing:\n" << process.readAll().toStdString();
            return {};
        }
        return file.readAll();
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

// A run of text in a flat ODF document with the colour and weight it shows
// in, as its automatic styles give them (the innermost one that says wins).
struct OdfRun {
    QString strText;
    QString strColor;
    bool bBold = false;
};

std::vector<OdfRun> OdfRuns(const QByteArray& xml) {
    struct Look {
        QString strColor;
        QString strWeight;
    };
    QHash<QString, Look> styles;
    std::vector<Look> open;  // of each open paragraph or span
    std::vector<OdfRun> runs;
    QString strStyle;
    QXmlStreamReader reader(xml);
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement()) {
            const auto name = reader.qualifiedName();
            const auto attrs = reader.attributes();
            if (name == QLatin1String("style:style")) {
                strStyle = attrs.value(QLatin1String("style:name")).toString();
            } else if (name == QLatin1String("style:text-properties") && !strStyle.isEmpty()) {
                Look& look = styles[strStyle];
                look.strColor = attrs.value(QLatin1String("fo:color")).toString();
                look.strWeight = attrs.value(QLatin1String("fo:font-weight")).toString();
            } else if (name == QLatin1String("text:p") || name == QLatin1String("text:span")) {
                Look look = open.empty() ? Look() : open.back();
                const Look own =
                    styles.value(attrs.value(QLatin1String("text:style-name")).toString());
                if (!own.strColor.isEmpty()) look.strColor = own.strColor;
                if (!own.strWeight.isEmpty()) look.strWeight = own.strWeight;
                open.push_back(look);
            }
        } else if (reader.isEndElement()) {
            const auto name = reader.qualifiedName();
            if (name == QLatin1String("style:style")) strStyle.clear();
            if ((name == QLatin1String("text:p") || name == QLatin1String("text:span")) &&
                !open.empty())
                open.pop_back();
        } else if (reader.isCharacters() && !open.empty()) {
            runs.push_back({reader.text().toString(), open.back().strColor,
                            open.back().strWeight == QLatin1String("bold")});
        }
    }
    EXPECT_FALSE(reader.hasError()) << reader.errorString().toStdString();
    return runs;
}

// A compiler's coloured diagnostic, saved as RTF: the colours are formats,
// no escape character is left in the file, and LibreOffice shows "error" bold
// in the palette's red and the rest in the received dark red.
TEST_F(LibreOfficeReadsText, TerminalColoursSavedAsRtf) {
    CTellarcDoc doc;
    CTellarcView view(&doc);
    view.OnInitialUpdate();
    const QByteArray received = "\x1b[1;31merror\x1b[0m: x\n";
    view.AppendText(received.constData(), int(received.size()), RGB(128, 0, 0));
    const QString strPath = Path(QStringLiteral("colours.rtf"));
    QString strError;
    ASSERT_TRUE(doc.OnSaveDocument(strPath, CTellarcDoc::FileFormat::Rtf, &strError))
        << strError.toStdString();
    QFile saved(strPath);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_FALSE(saved.readAll().contains('\x1b')) << "an escape character reached the file";

    const std::vector<OdfRun> runs =
        OdfRuns(Convert(strPath, QStringLiteral("fodt"), QStringLiteral("colours.fodt")));
    bool bErrorSeen = false, bRestSeen = false;
    for (const OdfRun& run : runs) {
        if (run.strText.contains(QLatin1String("error"))) {
            bErrorSeen = true;
            EXPECT_EQ(run.strColor.toLower().toStdString(), "#cd0000");
            EXPECT_TRUE(run.bBold);
        }
        if (run.strText.contains(QLatin1String(": x"))) {
            bRestSeen = true;
            EXPECT_EQ(run.strColor.toLower().toStdString(), "#800000");
            EXPECT_FALSE(run.bBold);
        }
    }
    EXPECT_TRUE(bErrorSeen && bRestSeen) << "LibreOffice did not show both runs";
}

}  // namespace
