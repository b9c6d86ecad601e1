// LibreOffice as the other program: it must read what we write, and we must
// read what it writes. Its files are made here at run time from documents we
// describe in ODF, never taken from elsewhere.
#include "Rtf.h"
#include "RtfTestSupport.h"
#include "TextObjects.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextCursor>
#include <QTextDocument>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

namespace tellarc::rtf {
namespace {

using namespace test;
using namespace Qt::Literals::StringLiterals;

// Checks our RTF code against an installed soffice process in both directions. One test writes RTF
// and has it converted to flat ODF, one builds flat ODF and reads the RTF made from it, and one
// sends our own RTF through and reads it back. The tests share one path: WriteFile puts the input
// in a temporary directory, Convert runs soffice on that name, and the returned bytes are searched
// for the text, its colour and the picture's pixels. ParseFlatOdf judges the first direction
// without our reader, so a mistake that writer and reader share cannot hide there.
const QColor kReceived(128, 0, 0);
const QString kUnicodeLine =
    u"received \u00fcn\u00efc\u00f6d\u00e9 \u4e2d\u6587 \u0416 \U0001F600"_s;

// What a flat ODF text document holds: its text, the colour of each run of
// it, and its embedded pictures.
struct OdfContent {
    // Paragraph ends and line breaks both become a newline, and the last paragraph has its newline
    // too.
    QString text;
    // Neighbouring pieces of one colour are merged, even across paragraph ends, so the runs joined
    // together give back the text.
    QList<std::pair<QString, QString>> colouredRuns;  // text, "#rrggbb" or empty
    QList<QByteArray> pictures;
};

// A single pass that looks colours up as text arrives, so a style must stand before the text that
// names it, as it does in flat ODF. Parent styles are not followed: a colour set only there counts
// as none.
OdfContent ParseFlatOdf(const QByteArray& xml) {
    OdfContent content;
    QHash<QString, QString> colours;  // automatic style -> fo:color
    QXmlStreamReader reader(xml);
    QString currentStyle;
    QStringList styleStack;  // style of each open paragraph or span
    bool inText = false;
    bool inBinary = false;
    QByteArray binary;
    // The innermost open element that has a colour wins, so a span without one takes its
    // paragraph's, and an empty result means that no open style sets any.
    auto colourNow = [&] {
        for (qsizetype i = styleStack.size() - 1; i >= 0; --i) {
            const QString c = colours.value(styleStack[i]);
            if (!c.isEmpty()) return c;
        }
        return QString();
    };
    // The test looks for a whole line in one run, and a writer may split a line over several
    // spans. Pieces of equal colour are therefore joined: "before ", the coloured line and "
    // after" end as three runs however many spans carry them.
    auto add = [&](const QString& s) {
        content.text += s;
        const QString colour = colourNow();
        if (!content.colouredRuns.isEmpty() && content.colouredRuns.back().second == colour) {
            content.colouredRuns.back().first += s;
        } else {
            content.colouredRuns.append({s, colour});
        }
    };
    while (!reader.atEnd()) {
        reader.readNext();
        const QStringView name = reader.qualifiedName();
        if (reader.isStartElement()) {
            if (name == u"style:style") {
                // Stays set until the style closes. Text properties under another element, such as
                // the default style, find it empty and are passed over.
                currentStyle = reader.attributes().value(u"style:name"_s).toString();
            } else if (name == u"style:text-properties" && !currentStyle.isEmpty()) {
                const QString colour = reader.attributes().value(u"fo:color"_s).toString();
                if (!colour.isEmpty()) colours.insert(currentStyle, colour.toLower());
            } else if (name == u"office:text") {
                inText = true;
            } else if (inText && (name == u"text:p" || name == u"text:h" || name == u"text:span")) {
                // Pushed even when the attribute is missing, so that the removal at the end
                // element has its match.
                styleStack << reader.attributes().value(u"text:style-name"_s).toString();
            } else if (inText && name == u"text:s") {
                // Without a count the attribute reads as 0, and the element still stands for one
                // space; a count of 3 gives three.
                const int count = reader.attributes().value(u"text:c"_s).toInt();
                add(QString(qMax(1, count), u' '));
            } else if (inText && name == u"text:tab") {
                add(u"\t"_s);
            } else if (inText && name == u"text:line-break") {
                add(u"\n"_s);
            } else if (name == u"office:binary-data") {
                inBinary = true;
                binary.clear();
            }
        } else if (reader.isEndElement()) {
            if (name == u"style:style") {
                currentStyle.clear();
            } else if (inText && (name == u"text:p" || name == u"text:h" || name == u"text:span")) {
                // The style goes before the newline is added, so the newline takes the colour of
                // what is still open, usually none.
                styleStack.removeLast();
                if (name != u"text:span") add(u"\n"_s);
            } else if (name == u"office:text") {
                inText = false;
            } else if (name == u"office:binary-data") {
                inBinary = false;
                // The decoder skips characters outside the base64 alphabet, so line breaks and
                // indentation in the data do no harm.
                content.pictures << QByteArray::fromBase64(binary);
            }
        } else if (reader.isCharacters()) {
            // This must be asked first: an inline picture sits inside a paragraph, and its base64
            // would otherwise be added to the text. Indentation between paragraphs has no open
            // style and is dropped below.
            if (inBinary) {
                binary += reader.text().toLatin1();
            } else if (inText && !styleStack.isEmpty()) {
                add(reader.text().toString());
            }
        }
    }
    EXPECT_FALSE(reader.hasError()) << reader.errorString().toStdString();
    return content;
}

// A new fixture is built for each test, so each has its own directory and a fresh profile in it.
// Without soffice the tests are skipped, not failed.
class LibreOffice : public ::testing::Test {
protected:
    void SetUp() override {
        m_soffice = QStandardPaths::findExecutable(u"soffice"_s);
        if (m_soffice.isEmpty()) {
            GTEST_SKIP() << "soffice is not installed";
        }
        ASSERT_TRUE(m_dir.isValid());
    }

    QString Path(const QString& name) const { return m_dir.filePath(name); }

    // A failed ASSERT leaves only this helper, not the test that called it; Convert then reports
    // the missing output.
    void WriteFile(const QString& name, const QByteArray& bytes) const {
        QFile file(Path(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }

    // Converts a file in the test directory with LibreOffice and returns the
    // converted bytes; a private profile keeps the user's own out of it.
    QByteArray Convert(const QString& name, const QString& convertTo, const QString& extension) {
        // A directory of its own for the output, because trip.rtf converted to rtf keeps its name
        // and would otherwise land on its own input.
        const QString outDir = Path(u"out-"_s + extension);
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(m_soffice, {u"-env:UserInstallation="_s +
                                      QUrl::fromLocalFile(Path(u"profile"_s)).toString(),
                                  u"--headless"_s, u"--norestore"_s, u"--nolockcheck"_s,
                                  u"--convert-to"_s, convertTo, u"--outdir"_s, outDir, Path(name)});
        // Generous: the first start with a fresh profile can be slow on a busy machine.
        if (!process.waitForFinished(240000)) {
            // A process that failed to start also comes here, at once. The second wait lets a
            // killed one end before the QProcess is destroyed.
            process.kill();
            process.waitForFinished();
            ADD_FAILURE() << "soffice did not finish converting " << name.toStdString();
            return {};
        }
        // For "ours.rtf" and "fodt" this is out-fodt/ours.fodt. The presence of that file decides
        // success; the exit code is not consulted.
        const QString output =
            outDir + u'/' + QFileInfo(name).completeBaseName() + u'.' + extension;
        QFile file(output);
        if (!file.open(QIODevice::ReadOnly)) {
            ADD_FAILURE() << "soffice made no " << output.toStdString() << ":\n"
                          << process.readAll().toStdString();
            return {};
        }
        return file.readAll();
    }

    QString m_soffice;
    QTemporaryDir m_dir;
};

// The document a producer leaves behind: typed text, received text in its
// colour, and a picture.
QTextDocument* MakeOurDocument(QObject* parent, const QByteArray& png) {
    // The parent owns the document. The tests pass a QObject on their stack, which must outlive
    // their use of the pointer.
    auto* doc = new QTextDocument(parent);
    QTextCursor cursor(doc);
    cursor.insertText(u"typed text\n"_s);
    cursor.insertText(kUnicodeLine + u'\n', Colored(kReceived));
    InsertEmbedded(cursor, png, 48, 32);
    // The empty format is given explicitly, since text inserted without one takes over the format
    // at the cursor.
    cursor.insertText(u" after the picture"_s, QTextCharFormat());
    return doc;
}

TEST_F(LibreOffice, ReadsOurTextColourAndPicture) {
    const QImage image = PatternImage(12, 8, 41);
    QObject owner;
    const QTextDocument* doc = MakeOurDocument(&owner, Encode(image, "PNG"));
    WriteFile(u"ours.rtf"_s, WriteRtf(*doc));

    const OdfContent odf = ParseFlatOdf(Convert(u"ours.rtf"_s, u"fodt"_s, u"fodt"_s));
    EXPECT_TRUE(odf.text.contains(u"typed text\n"_s)) << odf.text.toStdString();
    EXPECT_TRUE(odf.text.contains(kUnicodeLine)) << odf.text.toStdString();
    EXPECT_TRUE(odf.text.contains(u"after the picture"_s)) << odf.text.toStdString();

    bool receivedInColour = false;
    for (const auto& [text, colour] : odf.colouredRuns) {
        // The line must lie whole in one run: if its colour changed midway, no run would contain
        // it and the flag would stay false. The value #800000 is kReceived, as 128 is 80 in hex.
        if (text.contains(kUnicodeLine)) {
            receivedInColour = colour == u"#800000"_s;
        }
        if (text.contains(u"typed"_s)) {
            EXPECT_NE(colour, u"#800000"_s);
        }
    }
    EXPECT_TRUE(receivedInColour);

    ASSERT_EQ(odf.pictures.size(), 1);
    EXPECT_TRUE(SamePixels(QImage::fromData(odf.pictures[0]), image));
}

// An inline picture, and a floating one, which LibreOffice writes as a shape.
QByteArray FlatOdf(const QString& colouredLine, const QByteArray& png, const QByteArray& floating) {
    // The coloured line goes in unescaped, so it must hold no markup characters such as & or <.
    // Style T1 repeats kReceived and has to change with it. The first frame's 1.27 by 0.847 cm is
    // 48 by 32 pixels at 96 dpi.
    return R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0"
 xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0"
 xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0"
 xmlns:xlink="http://www.w3.org/1999/xlink"
 office:version="1.2" office:mimetype="application/vnd.oasis.opendocument.text">
 <office:automatic-styles>
  <style:style style:name="T1" style:family="text"><style:text-properties fo:color="#800000"/></style:style>
 </office:automatic-styles>
 <office:body><office:text>
  <text:p>plain first line</text:p>
  <text:p>before <text:span text:style-name="T1">)" +
           colouredLine.toUtf8() + R"(</text:span> after</text:p>
  <text:p><draw:frame draw:name="picture1" text:anchor-type="as-char" svg:width="1.27cm" svg:height="0.847cm"><draw:image><office:binary-data>)" +
           png.toBase64() + R"(</office:binary-data></draw:image></draw:frame></text:p>
  <text:p>floating <draw:frame draw:name="picture2" text:anchor-type="paragraph" svg:width="2cm" svg:height="1cm"><draw:image><office:binary-data>)" +
           floating.toBase64() + R"(</office:binary-data></draw:image></draw:frame>beside</text:p>
 </office:text></office:body>
</office:document>
)";
}

TEST_F(LibreOffice, WritesRtfWeReadWithTextColourAndPicture) {
    const QImage image = PatternImage(12, 8, 42);
    // Another size than the first picture, so that the pixel checks below also settle the order of
    // the two.
    const QImage floating = PatternImage(10, 5, 44);
    WriteFile(u"theirs.fodt"_s,
              FlatOdf(kUnicodeLine, Encode(image, "PNG"), Encode(floating, "PNG")));
    const QByteArray rtf = Convert(u"theirs.fodt"_s, u"rtf"_s, u"rtf"_s);
    ASSERT_TRUE(rtf.startsWith("{\\rtf1"));

    QTextDocument doc;
    ASSERT_EQ(ReadRtf(rtf, doc), ReadResult::Ok);
    const QString text = Text(doc);
    EXPECT_TRUE(text.contains(u"plain first line\nbefore "_s + kUnicodeLine + u" after"_s))
        << text.toStdString();

    const QTextCursor found = doc.find(kUnicodeLine);
    ASSERT_FALSE(found.isNull());
    QTextCursor at(&doc);
    // A cursor reports the format of the character before it, so start + 1 asks about the first
    // coloured character. Below, start - 1 asks about the last "e" of "before ".
    at.setPosition(found.selectionStart() + 1);
    EXPECT_EQ(at.charFormat().foreground().color(), kReceived);
    at.setPosition(found.selectionStart() - 1);
    EXPECT_NE(at.charFormat().foreground().color(), kReceived);

    const auto pictures = Pictures(doc);
    ASSERT_EQ(pictures.size(), 2);
    EXPECT_EQ(pictures[0].intProperty(kPictureKind), int(PictureKind::Embedded));
    EXPECT_TRUE(SamePixels(PictureImage(doc, pictures[0]), image));
    EXPECT_NEAR(pictures[0].width(), 48, 1);  // 1.27 cm at 96 dpi
    EXPECT_TRUE(SamePixels(PictureImage(doc, pictures[1]), floating));
    // The floating picture comes inline, somewhere in its own paragraph.
    const QString last = text.section(u'\n', -1);
    // The part after the last newline is the last paragraph. Taking the picture's character out
    // joins "floating " and "beside" wherever it stood between or around them.
    EXPECT_EQ(last.count(QChar::ObjectReplacementCharacter), 1) << text.toStdString();
    EXPECT_EQ(QString(last).remove(QChar::ObjectReplacementCharacter), u"floating beside"_s);
}

TEST_F(LibreOffice, OurFileSurvivesATripThroughIt) {
    const QImage image = PatternImage(12, 8, 43);
    QObject owner;
    const QTextDocument* original = MakeOurDocument(&owner, Encode(image, "PNG"));
    WriteFile(u"trip.rtf"_s, WriteRtf(*original));
    const QByteArray back = Convert(u"trip.rtf"_s, u"rtf"_s, u"rtf"_s);

    QTextDocument doc;
    ASSERT_EQ(ReadRtf(back, doc), ReadResult::Ok);
    // Both sides go through the same helper, so the picture's place among the characters is
    // compared along with the text.
    EXPECT_EQ(Text(doc), Text(*original));
    const QTextCursor found = doc.find(kUnicodeLine);
    ASSERT_FALSE(found.isNull());
    QTextCursor at(&doc);
    at.setPosition(found.selectionStart() + 1);
    EXPECT_EQ(at.charFormat().foreground().color(), kReceived);
    const auto pictures = Pictures(doc);
    ASSERT_EQ(pictures.size(), 1);
    EXPECT_TRUE(SamePixels(PictureImage(doc, pictures[0]), image));
}

}  // namespace
}  // namespace tellarc::rtf
