#include "LogSearch.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#if defined(__linux__)
#include <sys/resource.h>
#include <unistd.h>
#endif

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define TELLARC_HISTORY_AVX2 1
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tellarc::history {

namespace {

// Between two hits closer than this, the line number is counted here; a
// hit further on asks the index, whose search costs the same for any gap.
constexpr size_t kCountNewlinesUpTo = 256 * 1024;

// How much nicer than the window's thread a worker is: with every core
// searching, the window must still win the processor when its timer or the
// user wakes it.
constexpr int kWorkerNiceness = 5;

// The largest buffer a worker keeps between blocks; a larger one held a
// line longer than a block.
constexpr size_t kKeepBufferBytes = 16 * 1024 * 1024;

// How many lines a worker matches between looks at whether it should stop.
constexpr int kLinesBetweenChecks = 256;

#if defined(TELLARC_HISTORY_AVX2)
// As below, thirty-two bytes at once; i is left where it stopped.
__attribute__((target("avx2"))) qint64 CountNewlinesAvx2(const char* p, size_t nLen, size_t& i) {
    qint64 nCount = 0;
    const __m256i nl = _mm256_set1_epi8('\n');
    while (i + 32 <= nLen) {
        __m256i lanes = _mm256_setzero_si256();
        for (int k = 0; k < 255 && i + 32 <= nLen; ++k, i += 32) {
            const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
            lanes = _mm256_sub_epi8(lanes, _mm256_cmpeq_epi8(x, nl));
        }
        const __m256i sums = _mm256_sad_epu8(lanes, _mm256_setzero_si256());
        nCount += _mm256_extract_epi64(sums, 0) + _mm256_extract_epi64(sums, 1) +
                  _mm256_extract_epi64(sums, 2) + _mm256_extract_epi64(sums, 3);
    }
    return nCount;
}
#endif

qint64 CountNewlines(const char* p, size_t nLen) {
    qint64 nCount = 0;
    size_t i = 0;
#if defined(TELLARC_HISTORY_AVX2)
    static const bool s_bAvx2 = __builtin_cpu_supports("avx2") != 0;
    if (s_bAvx2) nCount += CountNewlinesAvx2(p, nLen, i);
#endif
#if defined(__SSE2__)
    // Each lane counts down by one per line feed (a match is -1); the lanes
    // are summed before any of them can wrap, without a popcount
    // instruction the baseline processor may lack.
    const __m128i nl = _mm_set1_epi8('\n');
    while (i + 16 <= nLen) {
        __m128i lanes = _mm_setzero_si128();
        for (int k = 0; k < 255 && i + 16 <= nLen; ++k, i += 16) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
            lanes = _mm_sub_epi8(lanes, _mm_cmpeq_epi8(x, nl));
        }
        const __m128i sums = _mm_sad_epu8(lanes, _mm_setzero_si128());
        nCount += _mm_cvtsi128_si32(sums) + _mm_cvtsi128_si32(_mm_srli_si128(sums, 8));
    }
#endif
    for (; i < nLen; ++i) nCount += p[i] == '\n' ? 1 : 0;
    return nCount;
}

// A line's text: its line feed and a CR before it left out.
std::string_view LineText(const char* pBuffer, size_t nStart, size_t nEnd) {
    if (nEnd > nStart && pBuffer[nEnd - 1] == '\r') --nEnd;
    return {pBuffer + nStart, nEnd - nStart};
}

}  // namespace

CLogSearch::CLogSearch(const CLogSource& source, const CLineIndex& index,
                       std::shared_ptr<const CLinePattern> pPattern, int nWorkers)
    : m_source(source), m_index(index), m_pPattern(std::move(pPattern)) {
    m_nWorkers = nWorkers > 0 ? nWorkers : static_cast<int>(std::thread::hardware_concurrency());
    m_nWorkers = std::max(m_nWorkers, 1);
}

CLogSearch::~CLogSearch() {
    StopWorkers();
}

void CLogSearch::StopWorkers() {
    {
        const std::lock_guard lock(m_mutex);
        m_bStopping = true;
        ++m_nGeneration;
    }
    m_workToDo.notify_all();
    for (std::thread& worker : m_workers) worker.join();
    m_workers.clear();
}

void CLogSearch::SetBlockBytes(qint64 nBytes) {
    const std::lock_guard lock(m_mutex);
    m_nBlockBytes = std::max<qint64>(nBytes, 1);
}

void CLogSearch::Start(qint64 nFirstLine, qint64 nEndLine) {
    {
        const std::lock_guard lock(m_mutex);
        ++m_nGeneration;
        m_bCancelled = false;
        m_nNextLine = std::max<qint64>(nFirstLine, 0);
        m_nPlanEnd = std::max(nEndLine, m_nNextLine);
        m_nSearchedEnd = m_nNextLine;
        m_nNextSequence = 0;
        m_nPublishSequence = 0;
        m_waiting.clear();
        m_published.clear();
        m_bOpenLineUnmatched = false;
        m_nDeferredEnd = -1;
        m_bGaveUp = false;
        // The threads are made by the first search, so that a search never
        // started costs none.
        if (m_workers.empty() && m_pPattern && m_pPattern->IsValid())
            for (int i = 0; i < m_nWorkers; ++i) m_workers.emplace_back([this] { Work(); });
        if (!m_pPattern || !m_pPattern->IsValid()) m_nSearchedEnd = m_nPlanEnd;
    }
    m_workToDo.notify_all();
    m_progress.notify_all();
}

void CLogSearch::Continue(qint64 nEndLine) {
    {
        const std::lock_guard lock(m_mutex);
        if (!m_pPattern || !m_pPattern->IsValid()) {
            m_nSearchedEnd = m_nPlanEnd = std::max(m_nPlanEnd, nEndLine);
            return;
        }
        // While lines asked for are still out, their last one may be a line
        // still being written that is yet to be looked at again: the new
        // lines wait until they are in.
        if (!m_bCancelled && m_nSearchedEnd < m_nPlanEnd) {
            m_nDeferredEnd = std::max(m_nDeferredEnd, nEndLine);
            return;
        }
        ContinueLocked(nEndLine);
    }
    m_workToDo.notify_all();
}

void CLogSearch::ContinueLocked(qint64 nEndLine) {
    // After a cancel, the lines it left unsearched come first.
    m_bCancelled = false;
    // A last line that was still being written may match now.
    if (m_bOpenLineUnmatched && m_nSearchedEnd == m_nPlanEnd && m_nSearchedEnd > 0) {
        m_bOpenLineUnmatched = false;
        m_nNextLine = m_nSearchedEnd = m_nSearchedEnd - 1;
    }
    m_nPlanEnd = std::max(m_nPlanEnd, nEndLine);
}

void CLogSearch::Cancel() {
    {
        const std::lock_guard lock(m_mutex);
        if (m_bCancelled) return;
        m_bCancelled = true;
        m_nDeferredEnd = -1;
        ++m_nGeneration;
        // Blocks done behind one that is not are searched again on Continue.
        m_waiting.clear();
        m_nNextLine = m_nSearchedEnd;
        m_nNextSequence = m_nPublishSequence;
    }
    m_progress.notify_all();
}

void CLogSearch::Wait() {
    std::unique_lock lock(m_mutex);
    m_progress.wait(lock, [this] {
        return m_nInFlight == 0 && (m_bCancelled || m_nSearchedEnd >= m_nPlanEnd);
    });
}

bool CLogSearch::IsRunning() const {
    const std::lock_guard lock(m_mutex);
    return !m_bCancelled && m_nSearchedEnd < m_nPlanEnd;
}

std::vector<qint64> CLogSearch::TakeNew() {
    const std::lock_guard lock(m_mutex);
    return std::exchange(m_published, {});
}

qint64 CLogSearch::GetSearchedEnd() const {
    const std::lock_guard lock(m_mutex);
    return m_nSearchedEnd;
}

bool CLogSearch::GaveUp() const {
    const std::lock_guard lock(m_mutex);
    return m_bGaveUp;
}

bool CLogSearch::NextBlockLocked(Block& block) {
    if (m_bCancelled || m_nNextLine >= m_nPlanEnd) return false;
    const qint64 nFirst = m_nNextLine;
    // Cut at the start of the line that holds the byte a block's size on,
    // so that no line is in two blocks; a line longer than a block is one.
    const qint64 nEnd = std::min(
        std::max(m_index.FindLine(m_index.GetLineStart(nFirst) + m_nBlockBytes), nFirst + 1),
        m_nPlanEnd);
    block = {nFirst, nEnd, m_nNextSequence++, m_nGeneration.load()};
    m_nNextLine = nEnd;
    return true;
}

void CLogSearch::Work() {
#if defined(__linux__)
    // A thread's own niceness, Linux's kind; raising it needs no privilege.
    const pid_t tid = gettid();
    errno = 0;
    const int nNice = getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
    if (errno == 0) setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nNice + kWorkerNiceness);
#endif
    CLinePattern::CMatcher matcher(*m_pPattern);
    std::vector<char> buffer;
    std::unique_lock lock(m_mutex);
    for (;;) {
        Block block;
        m_workToDo.wait(lock, [&] { return m_bStopping || NextBlockLocked(block); });
        if (m_bStopping) return;
        ++m_nInFlight;
        lock.unlock();
        Found found;
        const bool bDone = Scan(block, matcher, buffer, found);
        // A block made large by one long line gives its memory back at once.
        if (buffer.size() > kKeepBufferBytes) std::vector<char>().swap(buffer);
        lock.lock();
        --m_nInFlight;
        if (bDone && block.nGeneration == m_nGeneration.load())
            PublishLocked(block, std::move(found));
        m_progress.notify_all();
    }
}

void CLogSearch::PublishLocked(const Block& block, Found found) {
    m_waiting.emplace(block.nSequence, std::move(found));
    // A block's lines go out only after every block before it, so that the
    // filtered view only ever grows at its end.
    for (auto it = m_waiting.begin(); it != m_waiting.end() && it->first == m_nPublishSequence;
         it = m_waiting.erase(it)) {
        m_published.insert(m_published.end(), it->second.lines.begin(), it->second.lines.end());
        m_nSearchedEnd = it->second.nEndLine;
        m_bOpenLineUnmatched = it->second.bOpenLineUnmatched;
        m_bGaveUp = m_bGaveUp || it->second.bGaveUp;
        ++m_nPublishSequence;
    }
    if (m_nDeferredEnd >= 0 && m_nSearchedEnd == m_nPlanEnd) {
        ContinueLocked(std::exchange(m_nDeferredEnd, -1));
        m_workToDo.notify_all();
    }
}

bool CLogSearch::Scan(const Block& block, CLinePattern::CMatcher& matcher,
                      std::vector<char>& buffer, Found& found) const {
    found.nEndLine = block.nEndLine;
    const qint64 nStart = m_index.GetLineStart(block.nFirstLine);
    const qint64 nEnd = m_index.GetLineStart(block.nEndLine);
    if (nEnd <= nStart) return true;
    buffer.resize(static_cast<size_t>(nEnd - nStart));
    // One read for the whole block; fewer bytes when the log lost its front
    // or was cut meanwhile (its owner then starts the search again).
    const qint64 nRead = m_source.Read(nStart, buffer.data(), nEnd - nStart);
    if (nRead <= 0) return true;
    const char* p = buffer.data();
    const std::string_view bytes(p, static_cast<size_t>(nRead));
    auto stillWanted = [&] {
        return block.nGeneration == m_nGeneration.load(std::memory_order_relaxed);
    };

    // The line at nPos is number nLine; every line before it is done.
    size_t nPos = 0;
    qint64 nLine = block.nFirstLine;
    int nSinceCheck = 0;
    const CLinePattern& pattern = *m_pPattern;
    const bool bPrefilter = pattern.HasPrefilter();
    while (nPos < bytes.size() && nLine < block.nEndLine) {
        if (++nSinceCheck == kLinesBetweenChecks) {
            nSinceCheck = 0;
            if (!stillWanted()) return false;
        }
        size_t nLineStart = nPos;
        if (bPrefilter) {
            // Lines without the literal cost nothing but the scan for it.
            const qsizetype nHit = pattern.FindCandidate(bytes, static_cast<qsizetype>(nPos));
            if (nHit < 0) break;
            const auto* pBreak =
                static_cast<const char*>(memrchr(p + nPos, '\n', static_cast<size_t>(nHit) - nPos));
            nLineStart = pBreak != nullptr ? static_cast<size_t>(pBreak - p) + 1 : nPos;
            if (nLineStart - nPos <= kCountNewlinesUpTo)
                nLine += CountNewlines(p + nPos, nLineStart - nPos);
            else
                nLine = m_index.FindLine(nStart + static_cast<qint64>(nLineStart));
            if (nLine >= block.nEndLine) break;
        }
        const auto* pBreak =
            static_cast<const char*>(std::memchr(p + nLineStart, '\n', bytes.size() - nLineStart));
        const size_t nLineEnd = pBreak != nullptr ? static_cast<size_t>(pBreak - p) : bytes.size();
        if (matcher.Matches(LineText(p, nLineStart, nLineEnd))) found.lines.push_back(nLine);
        if (matcher.GaveUp()) found.bGaveUp = true;
        nPos = nLineEnd + 1;
        ++nLine;
    }
    found.bOpenLineUnmatched =
        bytes.back() != '\n' && (found.lines.empty() || found.lines.back() != block.nEndLine - 1);
    return stillWanted();
}

}  // namespace tellarc::history
