#include "LogSource.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <algorithm>
#include <cerrno>
#include <optional>

#include "CaptureFile.h"
#include "FileDescriptor.h"

namespace tellarc::history {

namespace {

QString Reason(int nError) {
    return qt_error_string(nError);
}

}  // namespace

struct CLogSource::Part {
    QString strPath;
    QString strName;
    CFileDescriptor fd;
    dev_t device = 0;
    ino_t inode = 0;
    qint64 nStart = 0;
    qint64 nSize = 0;

    // A file just opened, as it is now, starting at nStart in the log.
    static std::shared_ptr<Part> Opened(const QString& strPath, CFileDescriptor fd,
                                        const struct stat& st, qint64 nStart) {
        auto pPart = std::make_shared<Part>();
        pPart->strPath = strPath;
        pPart->fd = std::move(fd);
        pPart->device = st.st_dev;
        pPart->inode = st.st_ino;
        pPart->nStart = nStart;
        pPart->nSize = st.st_size;
        return pPart;
    }
};

// A capture file as the folder lists it.
struct CLogSource::Listed {
    QString strName;
    CCaptureFile::NameOrder key;
    dev_t device = 0;
    ino_t inode = 0;
};

CLogSource::CLogSource() = default;
CLogSource::~CLogSource() = default;

std::unique_ptr<CLogSource> CLogSource::ForFile(const QString& strPath) {
    std::unique_ptr<CLogSource> pSource(new CLogSource);
    pSource->m_strPath = strPath;
    return pSource;
}

std::unique_ptr<CLogSource> CLogSource::ForCaptures(const QString& strFolder, int nMaxFiles) {
    std::unique_ptr<CLogSource> pSource(new CLogSource);
    pSource->m_strFolder = strFolder;
    pSource->m_nMaxFiles = std::max(1, nMaxFiles);
    return pSource;
}

CLogSource::Change CLogSource::Refresh() {
    return m_strFolder.isEmpty() ? RefreshFile() : RefreshCaptures();
}

namespace {

// Opens a file to read, following no link when bNoFollow (a capture folder
// holds only files the viewer made). Fills *pst; empty on failure with the
// reason in *pstrReason.
CFileDescriptor OpenToRead(const QString& strPath, bool bNoFollow, struct stat* pst,
                           QString* pstrReason) {
    // Without O_NONBLOCK, opening a FIFO would wait for a writer.
    const int nFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | (bNoFollow ? O_NOFOLLOW : 0);
    CFileDescriptor fd(open(QFile::encodeName(strPath).constData(), nFlags));
    if (fd && fstat(fd.Get(), pst) == 0) {
        if (S_ISREG(pst->st_mode)) return fd;
        // Only a file can be read at any offset, again and again.
        *pstrReason =
            S_ISDIR(pst->st_mode) ? Reason(EISDIR) : QStringLiteral("it is not a regular file");
        return CFileDescriptor();
    }
    *pstrReason = Reason(errno);
    return CFileDescriptor();
}

}  // namespace

// `tail -F` on one name: the file it names now is the log; a descriptor
// kept on the old one would show a rotated log's tail forever.
CLogSource::Change CLogSource::RefreshFile() {
    const std::lock_guard lock(m_mutex);
    m_strError.clear();
    const QByteArray path = QFile::encodeName(m_strPath);
    struct stat st {};
    if (m_parts.empty()) {
        QString strReason;
        CFileDescriptor fd = OpenToRead(m_strPath, false, &st, &strReason);
        if (!fd) {
            m_strError = QStringLiteral("cannot open %1: %2").arg(m_strPath, strReason);
            return Change::None;
        }
        m_parts.push_back(Part::Opened(m_strPath, std::move(fd), st, 0));
        m_nFirstOffset = 0;
        m_nSize = st.st_size;
        return m_nSize > 0 ? Change::Grew : Change::None;
    }
    Part& part = *m_parts.front();
    if (stat(path.constData(), &st) != 0) {
        // Renamed away or removed: until a file of that name comes back the
        // log is what was read; saying so keeps the user from waiting on it.
        m_strError = QStringLiteral("cannot read %1: %2").arg(m_strPath, Reason(errno));
        return Change::None;
    }
    if (st.st_dev != part.device || st.st_ino != part.inode) {
        struct stat stNew {};
        QString strReason;
        CFileDescriptor fd = OpenToRead(m_strPath, false, &stNew, &strReason);
        if (!fd) {
            m_strError = QStringLiteral("cannot open %1: %2").arg(m_strPath, strReason);
            return Change::None;
        }
        // Readers that hold the old part finish their read on the old file.
        m_parts.front() = Part::Opened(m_strPath, std::move(fd), stNew, 0);
        m_nFirstOffset = 0;
        m_nSize = stNew.st_size;
        return Change::Restarted;
    }
    if (st.st_size < part.nSize) {
        part.nSize = st.st_size;
        m_nSize = st.st_size;
        return Change::Restarted;
    }
    if (st.st_size == part.nSize) return Change::None;
    part.nSize = st.st_size;
    m_nSize = st.st_size;
    return Change::Grew;
}

bool CLogSource::ListCaptures(std::vector<Listed>* pListed) {
    const QByteArray folder = QFile::encodeName(m_strFolder);
    DIR* pDir = opendir(folder.constData());
    if (pDir == nullptr) {
        // No folder yet: nothing was captured.
        if (errno == ENOENT) return true;
        m_strError =
            QStringLiteral("cannot read the folder %1: %2").arg(m_strFolder, Reason(errno));
        return false;
    }
    while (const dirent* pEntry = readdir(pDir)) {
        const QString strName = QFile::decodeName(pEntry->d_name);
        const std::optional<CCaptureFile::NameOrder> key = CCaptureFile::OrderOf(strName);
        if (!key) continue;
        struct stat st {};
        if (fstatat(dirfd(pDir), pEntry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(st.st_mode))
            continue;
        pListed->push_back(Listed{strName, *key, st.st_dev, st.st_ino});
    }
    closedir(pDir);
    std::sort(pListed->begin(), pListed->end(),
              [](const Listed& a, const Listed& b) { return a.key < b.key; });
    if (pListed->size() > static_cast<size_t>(m_nMaxFiles))
        pListed->erase(pListed->begin(), pListed->end() - m_nMaxFiles);
    return true;
}

bool CLogSource::AppendCapture(const Listed& listed) {
    const QString strPath = QDir(m_strFolder).filePath(listed.strName);
    struct stat st {};
    QString strReason;
    CFileDescriptor fd = OpenToRead(strPath, true, &st, &strReason);
    if (!fd) {
        m_strError = QStringLiteral("cannot open %1: %2").arg(strPath, strReason);
        return false;
    }
    auto pPart = Part::Opened(strPath, std::move(fd), st, m_nSize);
    pPart->strName = listed.strName;
    m_parts.push_back(std::move(pPart));
    m_nSize += st.st_size;
    m_strLastCapture = listed.strName;
    return true;
}

CLogSource::Change CLogSource::RefreshCaptures() {
    std::vector<Listed> listed;
    const std::lock_guard lock(m_mutex);
    m_strError.clear();
    if (!ListCaptures(&listed)) return Change::None;
    const qint64 nSizeBefore = m_nSize;

    // Parts gone from the folder, or older than the files shown, leave the
    // front; their offsets are not reused.
    auto isListed = [&](const Part& part) {
        return std::any_of(listed.begin(), listed.end(),
                           [&](const Listed& l) { return l.strName == part.strName; });
    };
    size_t nGone = 0;
    while (nGone < m_parts.size() && !isListed(*m_parts[nGone])) ++nGone;
    m_parts.erase(m_parts.begin(), m_parts.begin() + static_cast<std::ptrdiff_t>(nGone));

    // What stays must be the same files in the same order, none cut shorter;
    // anything else is another log.
    bool bRestart = false;
    size_t nNext = 0;  // the first listed file after those the log has
    if (!m_parts.empty()) {
        const auto itFirst = std::find_if(listed.begin(), listed.end(), [&](const Listed& l) {
            return l.strName == m_parts.front()->strName;
        });
        nNext = static_cast<size_t>(itFirst - listed.begin());
        for (const auto& pPart : m_parts) {
            if (nNext >= listed.size() || listed[nNext].strName != pPart->strName ||
                listed[nNext].device != pPart->device || listed[nNext].inode != pPart->inode) {
                bRestart = true;
                break;
            }
            ++nNext;
        }
        if (!bRestart) {
            // Only the last file's growth is taken (see the header).
            Part& last = *m_parts.back();
            struct stat st {};
            if (fstat(last.fd.Get(), &st) == 0) {
                if (st.st_size < last.nSize)
                    bRestart = true;
                else {
                    m_nSize += st.st_size - last.nSize;
                    last.nSize = st.st_size;
                }
            }
        }
    } else if (!m_strLastCapture.isEmpty()) {
        const CCaptureFile::NameOrder lastKey =
            CCaptureFile::OrderOf(m_strLastCapture).value_or(CCaptureFile::NameOrder{});
        while (nNext < listed.size() && !(lastKey < listed[nNext].key)) ++nNext;
    }
    if (bRestart) {
        m_parts.clear();
        m_nSize = 0;
        m_strLastCapture.clear();
        nNext = 0;
    }
    m_nFirstOffset = m_parts.empty() ? m_nSize : m_parts.front()->nStart;
    for (; nNext < listed.size(); ++nNext) {
        // A file that cannot be opened stops the log before it, so that the
        // files after it do not take its place; the next refresh tries again.
        if (!AppendCapture(listed[nNext])) break;
        if (m_parts.size() == 1) m_nFirstOffset = m_parts.front()->nStart;
    }
    if (bRestart) return Change::Restarted;
    return m_nSize > nSizeBefore ? Change::Grew : Change::None;
}

qint64 CLogSource::Read(qint64 nOffset, char* pBuffer, qint64 nLen) const {
    // The parts with their place as the log has them now: Refresh may
    // change a part's size while the copy runs.
    struct Piece {
        std::shared_ptr<Part> pPart;
        qint64 nStart;
        qint64 nSize;
    };
    std::vector<Piece> pieces;
    {
        const std::lock_guard lock(m_mutex);
        if (nOffset < m_nFirstOffset || nOffset >= m_nSize || nLen <= 0) return 0;
        nLen = std::min(nLen, m_nSize - nOffset);
        for (const auto& pPart : m_parts) {
            if (pPart->nStart + pPart->nSize <= nOffset) continue;
            if (pPart->nStart >= nOffset + nLen) break;
            pieces.push_back(Piece{pPart, pPart->nStart, pPart->nSize});
        }
    }
    qint64 nDone = 0;
    for (const Piece& piece : pieces) {
        // The size the log took for this part, not the file's own now.
        qint64 nAt = nOffset + nDone - piece.nStart;
        qint64 nWant = std::min(nLen - nDone, piece.nSize - nAt);
        while (nWant > 0) {
            const ssize_t nGot = pread(piece.pPart->fd.Get(), pBuffer + nDone,
                                       static_cast<size_t>(nWant), static_cast<off_t>(nAt));
            if (nGot < 0 && errno == EINTR) continue;
            // Cut shorter behind the log's back: the next Refresh says so.
            if (nGot <= 0) return nDone;
            nDone += nGot;
            nAt += nGot;
            nWant -= nGot;
        }
    }
    return nDone;
}

qint64 CLogSource::GetSize() const {
    const std::lock_guard lock(m_mutex);
    return m_nSize;
}

qint64 CLogSource::GetFirstOffset() const {
    const std::lock_guard lock(m_mutex);
    return m_nFirstOffset;
}

std::vector<CLogSource::FilePart> CLogSource::GetParts() const {
    const std::lock_guard lock(m_mutex);
    std::vector<FilePart> parts;
    parts.reserve(m_parts.size());
    for (const auto& pPart : m_parts)
        parts.push_back(FilePart{pPart->strPath, pPart->nStart, pPart->nSize});
    return parts;
}

QString CLogSource::GetError() const {
    const std::lock_guard lock(m_mutex);
    return m_strError;
}

}  // namespace tellarc::history
