#include "TellarcDoc.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTextBlock>
#include <QTextDocument>

#include "Resource.h"
#include "Rtf.h"
#include "Strings.h"
#include "TextObjects.h"

CTellarcDoc::CTellarcDoc(QObject* pParent) : QObject(pParent) {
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
    m_pTextDoc->clear();
    m_pTextDoc->clearUndoRedoStacks();
    m_pTextDoc->setModified(false);
    SetPathName(QString());
    return TRUE;
}

bool CTellarcDoc::OnOpenDocument(const QString& strPath, QString* pstrError) {
    auto fail = [pstrError] {
        if (pstrError) *pstrError = tellarc::LoadString(tellarc::AFX_IDP_FAILED_TO_OPEN_DOC);
        return false;
    };
    QFile file(strPath);
    if (!file.open(QIODevice::ReadOnly)) return fail();
    const QByteArray data = file.readAll();
    if (file.error() != QFileDevice::NoError) return fail();
    // The new text is built off screen and replaces the old one only once it
    // was read, so a file that is not RTF leaves the document as it was.
    auto pNew = std::make_unique<QTextDocument>();
    pNew->setUndoRedoEnabled(false);
    if (tellarc::rtf::ReadRtf(data, *pNew) == tellarc::rtf::ReadResult::NotRtf) return fail();
    // Giving each picture its item rewrites its format, which is an edit like
    // any other: done before the history starts and before the modified flag
    // is cleared, it neither shows as a change nor can be undone.
    std::vector<std::unique_ptr<CTellarcCntrItem>> items = CreateItemsForObjects(*pNew);
    pNew->setUndoRedoEnabled(true);
    pNew->setModified(false);
    AdoptTextDocument(pNew.release());
    m_items = std::move(items);
    SetPathName(strPath);
    return true;
}

bool CTellarcDoc::OnSaveDocument(const QString& strPath, QString* pstrError) {
    QSaveFile file(strPath);
    const QByteArray data = tellarc::rtf::WriteRtf(*m_pTextDoc);
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size() || !file.commit()) {
        if (pstrError) *pstrError = tellarc::LoadString(tellarc::AFX_IDP_FAILED_TO_SAVE_DOC);
        return false;
    }
    m_pTextDoc->setModified(false);
    SetPathName(strPath);
    return true;
}

CTellarcCntrItem* CTellarcDoc::CreateClientItem(REOBJECT* preo) const {
    auto* pThis = const_cast<CTellarcDoc*>(this);
    m_items.push_back(std::make_unique<CTellarcCntrItem>(preo, pThis));
    return m_items.back().get();
}

void CTellarcDoc::DeleteItem(CTellarcCntrItem* pItem) {
    std::erase_if(m_items, [pItem](const auto& p) { return p.get() == pItem; });
}

// Pictures that came in with a file get their items here, as the text
// holds them; each image character learns the id of its item.
std::vector<std::unique_ptr<CTellarcCntrItem>> CTellarcDoc::CreateItemsForObjects(
    QTextDocument& doc) {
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
        items.push_back(std::make_unique<CTellarcCntrItem>(&reo, this));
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
