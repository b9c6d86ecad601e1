#include "HistoryLog.h"

#include <algorithm>
#include <cstring>

namespace tellarc::history {

namespace {

// The window hears of new lines this often at most: often enough to look
// live, seldom enough that a fast build is not spent in signals.
constexpr std::chrono::milliseconds kReportEvery{50};

}  // namespace

CHistoryLog::CHistoryLog(std::unique_ptr<CLogSource> pSource, QObject* pParent)
    : QObject(pParent), m_pSource(std::move(pSource)) {}

CHistoryLog::~CHistoryLog() {
    Stop();
}

void CHistoryLog::Start() {
    if (m_thread.joinable()) return;
    m_bStop.store(false, std::memory_order_release);
    m_thread = std::thread([this] { Run(); });
}

void CHistoryLog::Stop() {
    {
        const std::lock_guard lock(m_stopMutex);
        m_bStop.store(true, std::memory_order_release);
    }
    m_stopped.notify_all();
    if (m_thread.joinable()) m_thread.join();
}

bool CHistoryLog::WaitForStop(std::chrono::milliseconds wait) {
    std::unique_lock lock(m_stopMutex);
    return m_stopped.wait_for(lock, wait, [this] { return m_bStop.load(); });
}

void CHistoryLog::ReportError() {
    // Said once per failure, not on every look at the files.
    const QString strError = m_pSource->GetError();
    if (strError == m_strLastError) return;
    m_strLastError = strError;
    if (!strError.isEmpty()) emit ReadFailed(strError);
}

void CHistoryLog::Run() {
    m_pSource->Refresh();
    ReportError();
    m_index.Clear(m_pSource->GetFirstOffset());
    ReadTail();
    emit TailReady();
    if (m_bStop.load(std::memory_order_acquire)) return;

    m_nTotal = m_pSource->GetSize();
    if (m_nTotal - m_index.GetIndexedBytes() >= kTwoThreadsFrom &&
        std::thread::hardware_concurrency() >= 2)
        IndexInTwo(m_nTotal);
    else
        IndexTo(m_nTotal, true);
    if (m_bStop.load(std::memory_order_acquire)) return;
    m_bIndexed.store(true, std::memory_order_release);
    {
        const std::lock_guard lock(m_tailMutex);
        m_tail = QByteArray();  // the index answers from now on
    }
    emit Progress(m_nTotal, m_nTotal);
    ReportLines();
    emit Indexed();

    while (!WaitForStop(kFollowEvery)) {
        const CLogSource::Change change = m_pSource->Refresh();
        ReportError();
        // The front left before its lines were indexed (the index fell a
        // whole capture behind): the bytes between can never be read.
        const bool bLostFront = m_index.GetIndexedBytes() < m_pSource->GetFirstOffset();
        if (change == CLogSource::Change::Restarted || bLostFront) {
            m_index.Clear(m_pSource->GetFirstOffset());
            m_nReportedLines = 0;
            m_nReportedBytes = m_index.GetIndexedBytes();
            emit Restarted();
        }
        IndexTo(m_pSource->GetSize(), false);
        // A last line without its break that grew is news too.
        if (m_index.GetLineCount() != m_nReportedLines ||
            m_index.GetIndexedBytes() != m_nReportedBytes)
            ReportLines();
    }
}

void CHistoryLog::ReadTail() {
    const qint64 nSize = m_pSource->GetSize();
    const qint64 nFirst = m_pSource->GetFirstOffset();
    // One byte before the window says whether it starts at a line start.
    const qint64 nFrom = std::max(nFirst, nSize - kTailBytes - 1);
    QByteArray bytes(static_cast<qsizetype>(nSize - nFrom), Qt::Uninitialized);
    bytes.resize(static_cast<qsizetype>(m_pSource->Read(nFrom, bytes.data(), bytes.size())));
    qsizetype nStart = 0;
    if (nFrom > nFirst) {
        const qsizetype nBreak = bytes.indexOf('\n');
        // A window inside one long line keeps what it has of it.
        nStart = nBreak >= 0 && nBreak + 1 < bytes.size() ? nBreak + 1 : 1;
    }
    const std::lock_guard lock(m_tailMutex);
    m_tail = bytes.mid(nStart);
}

std::vector<QByteArray> CHistoryLog::GetTail(int nLines) const {
    std::vector<QByteArray> lines;
    if (nLines <= 0) return lines;
    if (IsIndexed()) {
        const qint64 nCount = m_index.GetLineCount();
        for (qint64 n = std::max<qint64>(0, nCount - nLines); n < nCount; ++n)
            lines.push_back(GetLine(n));
        return lines;
    }
    const std::lock_guard lock(m_tailMutex);
    // From the end back, as the index would split them.
    qsizetype nLineEnd = m_tail.size();  // one past the line's last byte, its line feed included
    while (nLineEnd > 0 && static_cast<int>(lines.size()) < nLines) {
        qsizetype nTextEnd = nLineEnd;
        if (m_tail[nTextEnd - 1] == '\n') --nTextEnd;
        const qsizetype nBreak = nTextEnd > 0 ? m_tail.lastIndexOf('\n', nTextEnd - 1) : -1;
        const qsizetype nLineStart = nBreak + 1;
        if (nTextEnd < nLineEnd && nTextEnd > nLineStart && m_tail[nTextEnd - 1] == '\r')
            --nTextEnd;
        lines.push_back(
            m_tail.mid(nLineStart, std::min<qsizetype>(nTextEnd - nLineStart, kMaxLineRead)));
        nLineEnd = nLineStart;
    }
    std::reverse(lines.begin(), lines.end());
    return lines;
}

bool CHistoryLog::IndexTo(qint64 nEnd, bool bFirstBuild) {
    if (m_index.GetIndexedBytes() >= nEnd) return true;
    // Following a capture adds a few kilobytes at a time.
    const qint64 nBuffer = std::min(kReadBlock, nEnd - m_index.GetIndexedBytes());
    std::unique_ptr<char[]> pBuffer(new char[static_cast<size_t>(nBuffer)]);
    while (m_index.GetIndexedBytes() < nEnd) {
        if (m_bStop.load(std::memory_order_acquire)) return false;
        const qint64 nAt = m_index.GetIndexedBytes();
        const qint64 nGot = m_pSource->Read(nAt, pBuffer.get(), std::min(nBuffer, nEnd - nAt));
        if (nGot <= 0) return false;  // cut shorter: the next look at the files says how
        m_index.Append(pBuffer.get(), nGot);
        ReportProgress(nAt + nGot, bFirstBuild);
    }
    return true;
}

void CHistoryLog::ReportProgress(qint64 nDone, bool bFirstBuild) {
    const auto now = std::chrono::steady_clock::now();
    if (now - m_lastReport < kReportEvery) return;
    m_lastReport = now;
    if (bFirstBuild)
        emit Progress(nDone - m_pSource->GetFirstOffset() + m_nOtherDone.load(), m_nTotal);
    ReportLines();
}

void CHistoryLog::ReportLines() {
    // Bytes first: a line counted is never newer than the bytes noted.
    m_nReportedBytes = m_index.GetIndexedBytes();
    m_nReportedLines = m_index.GetLineCount();
    emit LinesAdded(m_nReportedLines);
}

// Where the second half starts: just after the first line feed from the
// middle on, so that each half holds whole lines; -1 for none.
qint64 CHistoryLog::FindCut(qint64 nFrom, qint64 nEnd) const {
    constexpr qint64 kLook = 64 * 1024;
    std::unique_ptr<char[]> pBuffer(new char[kLook]);
    for (qint64 nAt = nFrom; nAt < nEnd;) {
        const qint64 nGot = m_pSource->Read(nAt, pBuffer.get(), std::min(kLook, nEnd - nAt));
        if (nGot <= 0) return -1;
        if (const void* pBreak = memchr(pBuffer.get(), '\n', static_cast<size_t>(nGot))) {
            const qint64 nCut = nAt + (static_cast<const char*>(pBreak) - pBuffer.get()) + 1;
            return nCut < nEnd ? nCut : -1;
        }
        nAt += nGot;
        // A line of a large part of the log: one thread reads it as fast.
        if (nAt - nFrom > (qint64(16) << 20)) return -1;
    }
    return -1;
}

// Both halves are read from the page cache at the speed of a copy; on two
// cores the build takes about half as long. The first half is published as
// it goes (the window can show its lines), the second when it is joined.
bool CHistoryLog::IndexInTwo(qint64 nEnd) {
    const qint64 nFrom = m_index.GetIndexedBytes();
    const qint64 nCut = FindCut(nFrom + (nEnd - nFrom) / 2, nEnd);
    if (nCut < 0) return IndexTo(nEnd, true);
    CLineIndex second;
    second.Clear(nCut);
    std::atomic<bool> bSecondWhole{false};
    m_nOtherDone.store(0);
    std::thread other([&] {
        std::unique_ptr<char[]> pBuffer(new char[static_cast<size_t>(kReadBlock)]);
        for (qint64 nAt = nCut; nAt < nEnd;) {
            if (m_bStop.load(std::memory_order_acquire)) return;
            const qint64 nGot =
                m_pSource->Read(nAt, pBuffer.get(), std::min(kReadBlock, nEnd - nAt));
            if (nGot <= 0) return;
            second.Append(pBuffer.get(), nGot);
            nAt += nGot;
            m_nOtherDone.store(nAt - nCut);
        }
        bSecondWhole.store(true);
    });
    const bool bFirstWhole = IndexTo(nCut, true);
    other.join();
    if (bFirstWhole && bSecondWhole.load()) m_index.AppendIndex(second);
    m_nOtherDone.store(0);
    // A half that could not be read whole (stopped, or the file cut
    // shorter meanwhile) is read again from where the index ends.
    return m_bStop.load(std::memory_order_acquire) ? false : IndexTo(nEnd, true);
}

QByteArray CHistoryLog::GetLine(qint64 n, qint64 nFrom, qint64 nMaxBytes) const {
    if (n < 0 || n >= m_index.GetLineCount() || nFrom < 0 || nMaxBytes <= 0) return {};
    const qint64 nStart = m_index.GetLineStart(n);
    const qint64 nEnd = m_index.GetLineEnd(n);
    const qint64 nAt = nStart + nFrom;
    const qint64 nLen = std::min(nEnd - nAt, nMaxBytes);
    if (nLen <= 0) return {};
    QByteArray bytes(static_cast<qsizetype>(nLen), Qt::Uninitialized);
    bytes.resize(static_cast<qsizetype>(m_pSource->Read(nAt, bytes.data(), nLen)));
    return bytes;
}

qint64 CHistoryLog::GetLineLength(qint64 n) const {
    if (n < 0 || n >= m_index.GetLineCount()) return 0;
    return std::max<qint64>(0, m_index.GetLineEnd(n) - m_index.GetLineStart(n));
}

}  // namespace tellarc::history
