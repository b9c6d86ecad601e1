#include "CaptureFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <langinfo.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>
#include <string_view>
#include <system_error>
#include <tuple>

#include "ChannelLayout.h"

namespace tellarc {

namespace {

using Clock = std::chrono::steady_clock;

// Anonymous memory aligned to its size, so that it can be one huge page.
char* MapChunk(size_t nBytes) {
    const size_t nMapped = 2 * nBytes;
    void* pMapped =
        mmap(nullptr, nMapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pMapped == MAP_FAILED) throw std::bad_alloc();
    const auto nStart = reinterpret_cast<uintptr_t>(pMapped);
    const uintptr_t nAligned = (nStart + nBytes - 1) & ~(uintptr_t(nBytes) - 1);
    if (nAligned > nStart) munmap(pMapped, nAligned - nStart);
    if (const size_t nAfter = nStart + nMapped - (nAligned + nBytes); nAfter > 0)
        munmap(reinterpret_cast<void*>(nAligned + nBytes), nAfter);
    auto* pChunk = reinterpret_cast<char*>(nAligned);
    (void)madvise(pChunk, nBytes, MADV_HUGEPAGE);  // a hint: small pages work too
    return pChunk;
}

const QRegularExpression& CaptureNamePattern() {
    static const QRegularExpression pattern(
        QStringLiteral(R"(^capture-(\d{8}-\d{6})-(\d+)(?:-(\d+))?\.txt$)"));
    return pattern;
}

}  // namespace

CCaptureFile::CCaptureFile(Settings settings, const QDateTime& started, qint64 nPid)
    : m_settings(std::move(settings)) {
    m_settings.nFileLimit = std::max<qint64>(1, m_settings.nFileLimit);
    m_settings.nTotalLimit = std::max(m_settings.nTotalLimit, m_settings.nFileLimit);
    m_strBaseName = QStringLiteral("capture-%1-%2")
                        .arg(started.toString(QStringLiteral("yyyyMMdd-HHmmss")))
                        .arg(nPid >= 0 ? nPid : static_cast<qint64>(getpid()));
    QByteArray strCodeset = m_settings.strSourceCodeset;
    if (strCodeset.isEmpty()) strCodeset = nl_langinfo(CODESET);
    if (!IsUtf8Compatible(strCodeset)) {
        m_pDecoder = std::make_unique<QStringDecoder>(strCodeset.constData());
        // A character set the toolkit cannot decode is kept as the view shows
        // it: the bytes as they came.
        if (!m_pDecoder->isValid()) m_pDecoder.reset();
    }
    m_settings.nMemoryLimit = std::max<qint64>(1, m_settings.nMemoryLimit);
    m_bOwnThread = m_settings.writer == Writer::OwnThread ||
                   (m_settings.writer == Writer::Automatic && HasCoreToSpare());
}

// A producer and the reader that takes from its ring keep two cores busy
// during a flood. Measured on two cores, a writer thread beside them cost
// the producer more than the reader's own writes do (its turns on a core
// stop the two taking turns at the ring); a third core is the writer's own.
bool CCaptureFile::HasCoreToSpare() {
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    if (sched_getaffinity(0, sizeof cpus, &cpus) != 0) return false;
    return CPU_COUNT(&cpus) >= 3;
}

CCaptureFile::~CCaptureFile() {
    Flush();
    {
        const std::lock_guard lock(m_mutex);
        m_bStopping = true;
    }
    m_writerWake.notify_one();
    if (m_writer.joinable()) m_writer.join();
    CloseCurrent();
}

void CCaptureFile::Unmap::operator()(char* p) const {
    munmap(p, kChunkBytes);
}

QString CCaptureFile::GetCurrentPath() const {
    const std::lock_guard lock(m_pathMutex);
    return m_strCurrent;
}

QString CCaptureFile::GetFirstPath() const {
    const std::lock_guard lock(m_pathMutex);
    return m_strFirstPath;
}

std::optional<CCaptureFile::NameOrder> CCaptureFile::OrderOf(const QString& strName) {
    const QRegularExpressionMatch match = CaptureNamePattern().match(strName);
    if (!match.hasMatch()) return std::nullopt;
    return NameOrder{match.captured(1), match.captured(2).toLongLong(),
                     match.hasCaptured(3) ? match.captured(3).toLongLong() : 1};
}

bool CCaptureFile::IsCaptureName(const QString& strName) {
    return CaptureNamePattern().match(strName).hasMatch();
}

QString CCaptureFile::FolderFor(const QString& strStateFolder, const std::string& strChannel) {
    std::string_view name = strChannel;
    while (!name.empty() && name.front() == '/') name.remove_prefix(1);  // as the channel reads it
    // A name the channel refuses is never attached, so nothing is captured
    // under it; it must not make a path either.
    if (!channel::IsValidName(name) || name == channel::kDefaultName) return strStateFolder;
    return strStateFolder + QStringLiteral("/channels/") +
           QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
}

bool CCaptureFile::IsUtf8Compatible(const QByteArray& strCodeset) {
    const QByteArray strLower = strCodeset.toLower();
    return strLower == "utf-8" || strLower == "utf8" || strLower == "ansi_x3.4-1968" ||
           strLower == "ascii" || strLower == "us-ascii";
}

bool CCaptureFile::MakeFolder(const QString& strFolder, QString* pstrError) {
    const QString strClean = QDir::cleanPath(strFolder);
    // Each missing level is made for the user alone, as the base directory
    // rules ask of the state folder; existing ones are left as they are.
    qsizetype nAt = 0;
    while (nAt >= 0) {
        nAt = strClean.indexOf(QLatin1Char('/'), nAt + 1);
        const QString strLevel = nAt < 0 ? strClean : strClean.left(nAt);
        const QByteArray path = QFile::encodeName(strLevel);
        if (mkdir(path.constData(), 0700) == 0 || errno == EEXIST) {
            struct stat st {};
            if (stat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
            errno = ENOTDIR;
        }
        if (pstrError != nullptr)
            *pstrError = QStringLiteral("cannot make the folder %1: %2")
                             .arg(strLevel, qt_error_string(errno));
        return false;
    }
    return true;
}

void CCaptureFile::Append(const char* pBytes, int nLen) {
    if (pBytes == nullptr || nLen <= 0 || HasFailed()) return;
    std::unique_lock lock(m_mutex);
    if (m_bOwnThread && !m_writer.joinable()) {
        StartWriter();
        if (HasFailed()) return;
    }
    // Past the limit the writer is behind, as a writer of low priority on a
    // busy machine can be: the caller writes the oldest chunks itself, so
    // that it never waits for a thread that may not get a core. The
    // producer then waits for the reader; nothing is dropped.
    const auto nNeeded = static_cast<qint64>(nLen);
    if (m_nAppended - m_nDone + nNeeded > m_settings.nMemoryLimit) {
        lock.unlock();
        const std::lock_guard file(m_fileMutex);
        lock.lock();
        while (m_nAppended - m_nDone + nNeeded > m_settings.nMemoryLimit && !m_waiting.empty())
            WriteNextChunk(lock);
        if (HasFailed()) return;
    }
    const bool bWasEmpty = m_waiting.empty();
    const qint64 nBefore = m_nAppended - m_nTaken;
    m_lastAppend = Clock::now();
    Queue(pBytes, nLen);
    if (!m_bOwnThread) {
        if (NextWrite() <= m_lastAppend) WriteWaiting(lock);
        return;
    }
    // The writer sleeps without a deadline while nothing waits: the first
    // byte starts its clock, and a whole write's worth makes it due.
    if (bWasEmpty || (nBefore < kWriteAt && m_nAppended - m_nTaken >= kWriteAt))
        m_writerWake.notify_one();
}

void CCaptureFile::Queue(const char* pBytes, qsizetype nLen) {
    while (nLen > 0) {
        if (m_waiting.empty() || m_waiting.back().nSize == kChunkBytes) {
            Chunk chunk;
            if (!m_spare.empty()) {
                chunk.pBytes = std::move(m_spare.back());
                m_spare.pop_back();
            } else {
                chunk.pBytes.reset(MapChunk(kChunkBytes));
            }
            chunk.first = m_lastAppend;
            m_waiting.push_back(std::move(chunk));
        }
        Chunk& tail = m_waiting.back();
        const size_t nPiece = std::min(static_cast<size_t>(nLen), kChunkBytes - tail.nSize);
        std::memcpy(tail.pBytes.get() + tail.nSize, pBytes, nPiece);
        tail.nSize += nPiece;
        pBytes += nPiece;
        nLen -= static_cast<qsizetype>(nPiece);
        m_nAppended += static_cast<qint64>(nPiece);
    }
}

qint64 CCaptureFile::GetWaitingBytes() const {
    const std::lock_guard lock(m_mutex);
    return m_nAppended - m_nDone;
}

void CCaptureFile::HandOff() {
    std::unique_lock lock(m_mutex);
    if (m_waiting.empty() || m_bHandOff) return;
    if (!m_bOwnThread) {
        WriteWaiting(lock);
        return;
    }
    m_bHandOff = true;
    lock.unlock();
    m_writerWake.notify_one();
}

void CCaptureFile::Flush() {
    std::unique_lock lock(m_mutex);
    if (m_nDone != m_nAppended) WriteWaiting(lock);
}

// What the writer has not taken yet is written here, on the caller's thread:
// waiting for a writer of low priority could take as long as the machine is
// busy. The writer finishes the chunk it is writing (and counts it done)
// before it lets go of the file.
void CCaptureFile::WriteWaiting(std::unique_lock<std::mutex>& lock) {
    const qint64 nTarget = m_nAppended;
    lock.unlock();
    const std::lock_guard file(m_fileMutex);
    lock.lock();
    while (m_nTaken < nTarget && !m_waiting.empty()) WriteNextChunk(lock);
}

void CCaptureFile::WriteNextChunk(std::unique_lock<std::mutex>& lock) {
    Chunk chunk = std::move(m_waiting.front());
    m_waiting.pop_front();
    const auto nTaken = static_cast<qint64>(chunk.nSize);
    m_nTaken += nTaken;
    if (m_waiting.empty()) m_bHandOff = false;
    lock.unlock();
    WriteChunk(chunk);
    lock.lock();
    if (m_spare.size() < kSpareChunks) m_spare.push_back(std::move(chunk.pBytes));
    m_nDone += nTaken;
}

// When the writer takes the oldest chunk next: at once, or once the oldest
// byte waited kWriteWithin; the time point's maximum while nothing waits.
Clock::time_point CCaptureFile::NextWrite() const {
    if (m_waiting.empty()) return Clock::time_point::max();
    if (m_bStopping || m_bHandOff || m_nAppended - m_nTaken >= kWriteAt)
        return Clock::time_point::min();
    return m_waiting.front().first + kWriteWithin;
}

void CCaptureFile::StartWriter() {
    try {
        m_writer = std::thread([this] { WriterLoop(); });
    } catch (const std::system_error& error) {
        Fail(QStringLiteral("cannot start the capture's writer: %1")
                 .arg(QString::fromLocal8Bit(error.what())));
    }
}

void CCaptureFile::WriterLoop() {
    pthread_setname_np(pthread_self(), "capture");
    // Per thread on Linux: the reader and the window keep their priority.
    // Raising the niceness needs no privilege (lowering it again would).
    errno = 0;
    const auto tid = static_cast<id_t>(gettid());
    const int nNice = getpriority(PRIO_PROCESS, tid);
    if (errno == 0) (void)setpriority(PRIO_PROCESS, tid, std::min(19, nNice + kWriterNice));
    std::unique_lock lock(m_mutex);
    for (;;) {
        if (m_waiting.empty() && m_bStopping) return;
        const Clock::time_point next = NextWrite();
        if (next == Clock::time_point::max()) {
            m_writerWake.wait(lock);
            continue;
        }
        if (next > Clock::now()) {
            m_writerWake.wait_until(lock, next);
            continue;
        }
        // A chunk at a time, each under the file's lock: a Flush or an
        // Append over the limit writes the next one itself meanwhile.
        lock.unlock();
        const std::lock_guard file(m_fileMutex);
        lock.lock();
        if (!m_waiting.empty()) WriteNextChunk(lock);
    }
}

// NULs are left out as the view leaves them out. The decoder keeps a
// character split by a NUL (or between chunks) until its end comes.
void CCaptureFile::WriteChunk(Chunk& chunk) {
    if (HasFailed() || chunk.nSize == 0) return;
    char* const pBegin = chunk.pBytes.get();
    const char* pEnd = pBegin + chunk.nSize;
    if (!m_pDecoder) {
        if (std::memchr(pBegin, 0, chunk.nSize) != nullptr)
            pEnd = std::remove(pBegin, pBegin + chunk.nSize, '\0');
        WriteOut(pBegin, pEnd - pBegin);
        return;
    }
    m_converted.clear();
    for (const char* p = pBegin; p < pEnd;) {
        const auto* pNul = static_cast<const char*>(std::memchr(p, 0, size_t(pEnd - p)));
        const char* pStop = pNul != nullptr ? pNul : pEnd;
        const QString strText = m_pDecoder->decode(QByteArrayView(p, pStop - p));
        const QByteArray utf8 = strText.toUtf8();
        m_converted.insert(m_converted.end(), utf8.constData(), utf8.constData() + utf8.size());
        p = pNul != nullptr ? pNul + 1 : pEnd;
    }
    WriteOut(m_converted.data(), static_cast<qsizetype>(m_converted.size()));
}

void CCaptureFile::WriteOut(const char* pBytes, qsizetype nLen) {
    const char* p = pBytes;
    qsizetype nLeft = nLen;
    while (nLeft > 0) {
        if (HasFailed() || (!m_file && !OpenNext())) return;
        const qint64 nRoom = m_settings.nFileLimit - m_nFileBytes;
        const qsizetype nPiece = nLeft <= nRoom ? nLeft : PieceThatFits(p, nLeft, nRoom);
        if (nPiece > 0) {
            if (!WriteAll(p, nPiece)) return;
            p += nPiece;
            nLeft -= nPiece;
            m_nFileBytes += nPiece;
        }
        if (nLeft > 0) CloseCurrent();  // full: the rest goes into the next file
    }
}

// How much of more than nRoom bytes goes into the current file: whole lines
// where one ends in the room left. Otherwise a file that holds something
// already is closed and the line starts the next one; only a line longer than
// a whole file is cut, and then between two characters.
qsizetype CCaptureFile::PieceThatFits(const char* pBytes, qsizetype nLen, qint64 nRoom) const {
    const auto nFits = static_cast<qsizetype>(std::min<qint64>(nRoom, nLen));
    if (nFits <= 0) return 0;
    if (const void* pLineEnd = memrchr(pBytes, '\n', static_cast<size_t>(nFits)))
        return static_cast<const char*>(pLineEnd) - pBytes + 1;
    if (m_nFileBytes > 0) return 0;
    qsizetype nCut = nFits;
    while (nCut > 0 && (static_cast<unsigned char>(pBytes[nCut]) & 0xC0) == 0x80) --nCut;
    return nCut > 0 ? nCut : nFits;
}

bool CCaptureFile::OpenNext() {
    if (!m_bFolderMade) {
        QString strError;
        if (!MakeFolder(m_settings.strFolder, &strError)) {
            Fail(strError);
            return false;
        }
        m_bFolderMade = true;
    }
    const QDir folder(m_settings.strFolder);
    // Two runs may start in the same second in one process (capture switched
    // off and on again): a name that exists is never taken over, the next
    // number is.
    for (int nTries = 0; nTries < 10000; ++nTries) {
        const int nIndex = m_nNextIndex++;
        const QString strName = nIndex == 1
                                    ? m_strBaseName + QStringLiteral(".txt")
                                    : QStringLiteral("%1-%2.txt").arg(m_strBaseName).arg(nIndex);
        const QString strPath = folder.filePath(strName);
        // Received text may be private: the file is the user's alone, and a
        // link planted under a capture's name is not followed.
        m_file.Reset(open(QFile::encodeName(strPath).constData(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (m_file) {
            {
                const std::lock_guard lock(m_pathMutex);
                m_strCurrent = strPath;
                if (m_strFirstPath.isEmpty()) m_strFirstPath = strPath;
            }
            m_nFileBytes = 0;
            Prune();
            return true;
        }
        if (errno != EEXIST) {
            Fail(QStringLiteral("cannot create %1: %2").arg(strPath, qt_error_string(errno)));
            return false;
        }
    }
    Fail(QStringLiteral("no free name for %1 in %2").arg(m_strBaseName, m_settings.strFolder));
    return false;
}

void CCaptureFile::CloseCurrent() {
    if (!m_file) return;
    {
        const std::lock_guard lock(m_pathMutex);
        m_strCurrent.clear();
    }
    // Where close reports an error (a network file system), what was written
    // may be lost: that stops the capture as a failed write does.
    const int nResult = m_file.Close();
    if (nResult != 0 && errno != EINTR && !HasFailed()) Fail(qt_error_string(errno));
}

bool CCaptureFile::WriteAll(const char* pBytes, qsizetype nLen) {
    while (nLen > 0) {
        static const long nPieceMax = getenv("CAPPIECE") ? atol(getenv("CAPPIECE")) : (1L << 30);
        const ssize_t nWritten =
            write(m_file.Get(), pBytes, static_cast<size_t>(std::min<long>(nLen, nPieceMax)));
        if (nWritten < 0 && errno == EINTR) continue;
        if (nWritten <= 0) {
            Fail(qt_error_string(nWritten < 0 ? errno : ENOSPC));
            return false;
        }
        pBytes += nWritten;
        nLen -= nWritten;
    }
    return true;
}

// Makes room for the new file to grow to its limit: older captures go, the
// least recently written first, until they and a full new file fit the total.
void CCaptureFile::Prune() {
    DIR* pDir = opendir(QFile::encodeName(m_settings.strFolder).constData());
    if (pDir == nullptr) return;
    struct Old {
        std::string strName;
        qint64 nSize;
        timespec modified;
        NameOrder key;
    };
    std::vector<Old> olds;
    const QString strCurrent = QFileInfo(GetCurrentPath()).fileName();
    qint64 nTotal = 0;
    while (const dirent* pEntry = readdir(pDir)) {
        const QString strName = QFile::decodeName(pEntry->d_name);
        const std::optional<NameOrder> key = OrderOf(strName);
        if (strName == strCurrent || !key) continue;
        struct stat st {};
        if (fstatat(dirfd(pDir), pEntry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(st.st_mode))
            continue;
        olds.push_back(Old{pEntry->d_name, st.st_size, st.st_mtim, *key});
        nTotal += st.st_size;
    }
    std::sort(olds.begin(), olds.end(), [](const Old& a, const Old& b) {
        return std::tie(a.modified.tv_sec, a.modified.tv_nsec, a.key) <
               std::tie(b.modified.tv_sec, b.modified.tv_nsec, b.key);
    });
    for (const Old& old : olds) {
        if (nTotal + m_settings.nFileLimit <= m_settings.nTotalLimit) break;
        // Another viewer may have removed it first: it is gone either way.
        if (unlinkat(dirfd(pDir), old.strName.c_str(), 0) == 0 || errno == ENOENT)
            nTotal -= old.nSize;
    }
    closedir(pDir);
}

void CCaptureFile::Fail(const QString& strReason) {
    m_file.Close();
    {
        const std::lock_guard lock(m_pathMutex);
        m_strCurrent.clear();
    }
    m_strError = strReason;
    m_bFailed.store(true, std::memory_order_release);
    const std::lock_guard lock(m_noticeMutex);
    if (m_failureNotice) m_failureNotice();
}

void CCaptureFile::SetFailureNotice(std::function<void()> notice) {
    const std::lock_guard lock(m_noticeMutex);
    m_failureNotice = std::move(notice);
}

}  // namespace tellarc
