// The single document: the rich text the view shows, with one item per
// picture in the text. It is opened from and saved as one RTF stream, or as
// plain text (a log, say), and remembers which so that Save keeps the form.
#pragma once

#include <QObject>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

#include "CntrItem.h"
#include "Platform.h"
#include "TextLimits.h"

class QTextDocument;
namespace tellarc {
class ILoadProgress;
}

class CTellarcDoc : public QObject {
    Q_OBJECT
public:
    // What a file holds, as read or written last; a new document is RTF.
    enum class FileFormat { Rtf, PlainText };

    // The most characters the text holds (TextLimits.h).
    static constexpr int kTextLimit = tellarc::kTextLimit;
    // The largest file File Open reads; tests lower it.
    static constexpr qint64 kMaxFileBytes = qint64(1024) * 1024 * 1024;

    explicit CTellarcDoc(QObject* pParent = nullptr);
    ~CTellarcDoc() override;

    // The file dialogs' name filter for a format, and the format a filter
    // names (none for any other filter).
    static QString NameFilter(FileFormat format);
    static std::optional<FileFormat> FormatOfNameFilter(const QString& strFilter);

    QTextDocument* GetTextDocument() const { return m_pTextDoc; }

    // Empties the text and starts an untitled document.
    BOOL OnNewDocument();
    // Replaces the whole text with the file's, which must be a regular file
    // holding RTF or plain text. Text past the character limit is left out,
    // and GetOpenNotice() says how much. On failure the document is as it was
    // and strError says why, in the words the user is shown (what failed,
    // then the reason on a line of its own); it is empty when the user
    // cancelled the load. pProgress, when given, hears how far the load came
    // and can cancel it.
    bool OnOpenDocument(const QString& strPath, QString* pstrError = nullptr,
                        tellarc::ILoadProgress* pProgress = nullptr);
    // What the user should be told about the last open that succeeded (text
    // left out at the limit), in the words they are shown; empty for nothing.
    const QString& GetOpenNotice() const { return m_strOpenNotice; }
    // True while a file is being read into a text not yet shown.
    bool IsLoading() const { return m_bLoading; }
    // The most characters an opened file brings; tests lower it.
    void SetCharLimit(qsizetype nLimit) { m_nCharLimit = nLimit; }
    // The largest file opened, in bytes; a larger one is refused unread.
    void SetFileSizeLimit(qint64 nBytes) { m_nMaxFileBytes = nBytes; }
    // Writes through a temporary file, so a failed save leaves the old file
    // whole. Without a format, in the one the document was opened or saved in.
    bool OnSaveDocument(const QString& strPath, QString* pstrError = nullptr);
    bool OnSaveDocument(const QString& strPath, FileFormat format, QString* pstrError = nullptr);
    FileFormat GetFileFormat() const { return m_format; }
    // Characters of an opened text file left out in front of the lines the
    // view keeps (see CPlainText::Options::nMaxLines); for the view to count
    // as removed, as it counts the lines it removes itself.
    qsizetype GetCharsSkippedAtOpen() const { return m_nCharsSkippedAtOpen; }

    // Makes and keeps an item: preo null for a new object, otherwise the
    // object already in the text that needs an item. (A file's pictures get
    // theirs before the text is shown.)
    CTellarcCntrItem* CreateClientItem(REOBJECT* preo = nullptr) const;
    const std::vector<std::unique_ptr<CTellarcCntrItem>>& GetItems() const { return m_items; }
    // For an item that never made it into the text.
    void DeleteItem(CTellarcCntrItem* pItem);

    bool IsModified() const;
    void SetModifiedFlag(bool bModified = true);

    QString GetPathName() const { return m_strPathName; }
    void SetPathName(const QString& strPath);
    // "Untitled" for a new document, else the file's name.
    QString GetTitle() const;

signals:
    // The text document object was replaced (File Open builds the new text
    // off screen, so a large file is not laid out piece by piece).
    void TextDocumentReplaced(QTextDocument* pNew);
    void TitleChanged();
    void ModifiedChanged(bool bModified);
    // An open finished, however it ended.
    void LoadEnded();

private:
    void AdoptTextDocument(QTextDocument* pNew);
    // Items for the pictures of a text not yet shown; the caller adopts them with it.
    std::vector<std::unique_ptr<CTellarcCntrItem>> CreateItemsForObjects(QTextDocument& doc);

    QTextDocument* m_pTextDoc = nullptr;
    QString m_strPathName;
    mutable std::vector<std::unique_ptr<CTellarcCntrItem>> m_items;
    bool m_bLoading = false;
    qsizetype m_nCharLimit;
    qsizetype m_nCharsSkippedAtOpen = 0;
    qint64 m_nMaxFileBytes = kMaxFileBytes;
    FileFormat m_format = FileFormat::Rtf;
    QString m_strOpenNotice;
};
