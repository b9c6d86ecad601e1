#include "TellarcDoc.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QSaveFile>
#include <QTextBlock>
#include <QTextDocument>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <new>

#include "FileDescriptor.h"
#include "LoadProgress.h"
#include "PlainText.h"
#include "Resource.h"
#include "Rtf.h"
#include "Strings.h"
#include "TextLimits.h"
#include "TextObjects.h"

namespace {

enum class FileRead { Ok, Failed, NotRegular, TooLarge, OutOfMemory, Cancelled };

struct FileReadResult {
    FileRead result = FileRead::Ok;
    qint64 nSize = 0;  // for one too large
    int nError = 0;    // errno, for one that failed
};

FileReadResult Failed() {
    return {FileRead::Failed, 0, errno};
}

// Reads in pieces this large, so a long read can show progress and be cancelled.
constexpr qint64 kReadChunk = 4 * 1024 * 1024;

// Only a regular file is read: a device can be endless (/dev/zero) and a
// FIFO can hold an open or a read for ever. The path is checked before it is
// opened, since opening some devices already acts on them, and what was
// opened is checked again, since the name may have changed meanwhile; the
// open does not block, so a FIFO put there in between cannot hold it either.
// The size is checked before any memory is taken for it; the bytes go
// straight into one buffer of the file's size.
FileReadResult ReadRegularFile(const QString& strPath, qint64 nMaxBytes, QByteArray& data,
                               const std::function<bool(qint64, qint64)>& progress) {
    const QByteArray path = QFile::encodeName(strPath);
    struct stat info {};
    if (::stat(path.constData(), &info) != 0) return Failed();
    if (!S_ISREG(info.st_mode)) return {FileRead::NotRegular};
    const tellarc::CFileDescriptor fd(
        ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (fd.Get() < 0) return Failed();
    if (::fstat(fd.Get(), &info) != 0) return Failed();
    if (!S_ISREG(info.st_mode)) return {FileRead::NotRegular};
    const qint64 nSize = info.st_size;
    if (nSize > nMaxBytes) return {FileRead::TooLarge, nSize};
    try {
        data.resize(nSize);
    } catch (const std::bad_alloc&) {
        return {FileRead::OutOfMemory};
    }
    qint64 nRead = 0;
    while (nRead < nSize) {
        const ssize_t n = ::read(fd.Get(), data.data() + nRead,
                                 static_cast<size_t>(std::min(kReadChunk, nSize - nRead)));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Failed();
        if (n == 0) break;  // the file shrank meanwhile: what is left is read
        nRead += n;
        if (!progress(nRead, nSize)) return {FileRead::Cancelled};
    }
    data.truncate(nRead);
    return {FileRead::Ok};
}

// Why a file was refused, in the words the user sees under "Failed to open
// document.".
QString NotTextReason(const QString& strPath) {
    return CTellarcDoc::tr("%1 holds neither rich text nor plain text: it looks like binary data.")
        .arg(strPath);
}

// "Failed to open document. No such file or directory."
QString WithReason(int nId, QString strReason) {
    QString strMessage = tellarc::LoadString(nId);
    if (strReason.isEmpty()) return strMessage;
    if (!strReason.endsWith(QLatin1Char('.'))) strReason += QLatin1Char('.');
    return strMessage + QLatin1Char(' ') + strReason;
}

QString TooLargeReason(const QString& strPath, qint64 nSize, qint64 nMax) {
    const QLocale locale;
    return CTellarcDoc::tr(
               "%1 is too large to open: it is %2, and the largest file that can be "
               "opened is %3.")
        .arg(strPath, locale.formattedDataSize(nSize), locale.formattedDataSize(nMax));
}

}  // namespace

CTellarcDoc::CTellarcDoc(QObject* pParent) : QObject(pParent), m_nCharLimit(tellarc::kTextLimit) {
    AdoptTextDocument(new QTextDocument(this));
}

CTellarcDoc::~CTellarcDoc() = default;

void CTellarcDoc::AdoptTextDocument(QTextDocument* pNew) {
    QTextDocument* pOld = m_pTextDoc;
    m_pTextDoc = pNew;
    pNew->setParent(this);
    connect(pNew, &QTextDocument::modificationChanged, this, &CTellarcDoc::ModifiedChanged);
    m_items.clear();
    if (pOld != nullptr) {
        emit TextDocumentReplaced(pNew);
        pOld->deleteLater();
    }
}

BOOL CTellarcDoc::OnNewDocument() {
    m_items.clear();
    m_format = FileFormat::Rtf;
    m_pTextDoc->clear();
    m_pTextDoc->clearUndoRedoStacks();
    m_pTextDoc->setModified(false);
    SetPathName(QString());
    return TRUE;
}

QString CTellarcDoc::NameFilter(FileFormat format) {
    return format == FileFormat::Rtf ? tr("Rich Text (*.rtf)") : tr("Plain Text (*.txt *.log)");
}

std::optional<CTellarcDoc::FileFormat> CTellarcDoc::FormatOfNameFilter(const QString& strFilter) {
    for (const FileFormat format : {FileFormat::Rtf, FileFormat::PlainText})
        if (strFilter == NameFilter(format)) return format;
    return std::nullopt;
}

bool CTellarcDoc::OnOpenDocument(const QString& strPath, QString* pstrError,
                                 tellarc::ILoadProgress* pProgress) {
    auto fail = [pstrError](const QString& strWhy) {
        if (pstrError) *pstrError = strWhy;
        return false;
    };
    auto refuse = [&fail](const QString& strReason) {
        return fail(tellarc::LoadString(tellarc::AFX_IDP_FAILED_TO_OPEN_DOC) + QLatin1Char('\n') +
                    strReason);
    };
    // A load runs events while its progress shows; an open asked for then
    // waits for no one.
    if (m_bLoading) return fail(tellarc::LoadString(tellarc::AFX_IDP_FAILED_TO_OPEN_DOC));
    m_bLoading = true;
    struct LoadEnd {
        CTellarcDoc* pDoc;
        ~LoadEnd() {
            pDoc->m_bLoading = false;
            emit pDoc->LoadEnded();
        }
    } end{this};

    m_strOpenNotice.clear();
    // Reading the file is the first tenth of the way, reading the text the rest.
    QByteArray data;
    qint64 nFileSize = 0;
    auto advance = [&](qint64 nPart, qint64 nDone, qint64 nTotal) {
        return pProgress == nullptr ||
               pProgress->Advance(nPart == 0 ? nDone : nTotal + 9 * nDone, 10 * nTotal);
    };
    const FileReadResult read =
        ReadRegularFile(strPath, m_nMaxFileBytes, data, [&](qint64 nDone, qint64 nTotal) {
            nFileSize = nTotal;
            return advance(0, nDone, nTotal);
        });
    switch (read.result) {
        case FileRead::Ok:
            break;
        case FileRead::NotRegular:
            return refuse(tellarc::LoadString(tellarc::AFX_IDS_NOT_REGULAR_FILE).arg(strPath));
        case FileRead::TooLarge:
            return refuse(TooLargeReason(strPath, read.nSize, m_nMaxFileBytes));
        case FileRead::OutOfMemory:
            return refuse(tellarc::LoadString(tellarc::AFX_IDP_FAILED_MEMORY_ALLOC));
        case FileRead::Cancelled:
            return fail(QString());
        case FileRead::Failed:
            // The message users know, and then why, in the system's words.
            return fail(WithReason(tellarc::AFX_IDP_FAILED_TO_OPEN_DOC,
                                   QString::fromLocal8Bit(std::strerror(read.nError))));
    }

    // The new text is built off screen and replaces the old one only once it
    // was read, so a file that is neither RTF nor text, or a cancelled load,
    // leaves the document as it was.
    auto pNew = std::make_unique<QTextDocument>();
    pNew->setUndoRedoEnabled(false);
    const auto progress = [&](qint64 nDone, qint64) { return advance(1, nDone, nFileSize); };
    tellarc::rtf::ReadOptions options;
    options.nMaxChars = m_nCharLimit;
    options.progress = progress;
    tellarc::rtf::ReadReport report;
    FileFormat format = FileFormat::Rtf;
    qsizetype nCharsSkipped = 0;
    const tellarc::rtf::ReadResult result = tellarc::rtf::ReadRtf(data, *pNew, options, &report);
    if (result == tellarc::rtf::ReadResult::NotRtf) {
        // The RTF reader's own rule decides what is RTF; anything else may
        // still be text, shown in the document's default format.
        format = FileFormat::PlainText;
        tellarc::CPlainText::Options textOptions;
        textOptions.nMaxChars = m_nCharLimit;
        // No more lines than the view can lay out in the font it shows text in:
        // the rest would only be read to be removed again.
        textOptions.nMaxLines = tellarc::LineLimitFor(m_pTextDoc->defaultFont());
        textOptions.progress = progress;
        tellarc::CPlainText::Report textReport;
        const tellarc::CPlainText::Result textResult =
            tellarc::CPlainText::Read(data, *pNew, textOptions, &textReport);
        if (textResult == tellarc::CPlainText::Result::NotText)
            return refuse(NotTextReason(strPath));
        report.bCancelled = textResult == tellarc::CPlainText::Result::Cancelled;
        report.nCharsLeftOut = textReport.nCharsLeftOut;
        nCharsSkipped = textReport.nCharsSkipped;
    }
    data = QByteArray();  // the text holds it now; the bytes go before the items are made
    if (result == tellarc::rtf::ReadResult::Cancelled || report.bCancelled) return fail(QString());

    // Giving each picture its item rewrites its format, which is an edit like
    // any other: done before the history starts and before the modified flag
    // is cleared, it neither shows as a change nor can be undone.
    std::vector<std::unique_ptr<CTellarcCntrItem>> items = CreateItemsForObjects(*pNew);
    pNew->setUndoRedoEnabled(true);
    pNew->setModified(false);
    m_nCharsSkippedAtOpen = nCharsSkipped;
    AdoptTextDocument(pNew.release());
    m_items = std::move(items);
    m_format = format;
    SetPathName(strPath);
    if (report.nCharsLeftOut > 0)
        m_strOpenNotice = tellarc::LoadString(tellarc::AFX_IDS_TEXT_LEFT_OUT)
                              .arg(QFileInfo(strPath).fileName(),
                                   QLocale().toString(qint64(report.nCharsLeftOut)));
    return true;
}

bool CTellarcDoc::OnSaveDocument(const QString& strPath, QString* pstrError) {
    return OnSaveDocument(strPath, m_format, pstrError);
}

bool CTellarcDoc::OnSaveDocument(const QString& strPath, FileFormat format, QString* pstrError) {
    QSaveFile file(strPath);
    const QByteArray data = format == FileFormat::Rtf ? tellarc::rtf::WriteRtf(*m_pTextDoc)
                                                      : tellarc::CPlainText::Write(*m_pTextDoc);
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size() || !file.commit()) {
        if (pstrError)
            *pstrError = WithReason(tellarc::AFX_IDP_FAILED_TO_SAVE_DOC, file.errorString());
        return false;
    }
    m_pTextDoc->setModified(false);
    m_format = format;
    SetPathName(strPath);
    return true;
}

CTellarcCntrItem* CTellarcDoc::CreateClientItem(REOBJECT* preo) const {
    m_items.push_back(std::make_unique<CTellarcCntrItem>(preo, m_pTextDoc));
    return m_items.back().get();
}

void CTellarcDoc::DeleteItem(CTellarcCntrItem* pItem) {
    std::erase_if(m_items, [pItem](const auto& p) { return p.get() == pItem; });
}

// Pictures that came in with a file get their items here, as the text
// holds them; each image character learns the id of its item.
std::vector<std::unique_ptr<CTellarcCntrItem>> CTellarcDoc::CreateItemsForObjects(
    QTextDocument& doc) {
    // Most texts hold no picture at all: then the formats say so at once,
    // where looking at every paragraph of a long log takes a while.
    const QList<QTextFormat> formats = doc.allFormats();
    if (std::none_of(formats.begin(), formats.end(),
                     [](const QTextFormat& format) { return format.isImageFormat(); }))
        return {};
    std::vector<REOBJECT> objects;
    for (QTextBlock block = doc.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.charFormat().isImageFormat()) continue;
            for (int i = 0; i < fragment.length(); ++i)
                objects.push_back({fragment.position() + i, fragment.charFormat().toImageFormat()});
        }
    }
    std::vector<std::unique_ptr<CTellarcCntrItem>> items;
    QTextCursor cursor(&doc);
    for (REOBJECT& reo : objects) {
        items.push_back(std::make_unique<CTellarcCntrItem>(&reo, &doc));
        cursor.setPosition(reo.cp);
        cursor.setPosition(reo.cp + 1, QTextCursor::KeepAnchor);
        cursor.setCharFormat(items.back()->GetFormat());
    }
    return items;
}

bool CTellarcDoc::IsModified() const {
    return m_pTextDoc->isModified();
}

void CTellarcDoc::SetModifiedFlag(bool bModified) {
    m_pTextDoc->setModified(bModified);
}

void CTellarcDoc::SetPathName(const QString& strPath) {
    m_strPathName = strPath.isEmpty() ? QString() : QFileInfo(strPath).absoluteFilePath();
    emit TitleChanged();
}

QString CTellarcDoc::GetTitle() const {
    if (m_strPathName.isEmpty()) return tellarc::LoadString(tellarc::AFX_IDS_UNTITLED);
    return QFileInfo(m_strPathName).fileName();
}
