/*
 * Keeps a compact map between line numbers and byte offsets of a growing text, so a line's start,
 * its end, or the line holding an offset can be found without reading the text again. One adding
 * thread feeds bytes in order; each line feed found becomes a 16-bit delta in a segment, and the
 * m_nAdd fields track that private progress. Publishing copies the progress under the exclusive
 * lock into the counters that the query methods read under a shared lock. Queries therefore stay
 * below the published line count, while the adding thread can fill later deltas without the lock.
 */
#include "LineIndex.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tellarc::history {

namespace {

// A segment holds 65536 lines as 16-bit deltas: 128 KiB that are allocated
// at once and never move. Every 128 lines a full offset, so that finding a
// line's start adds at most 127 deltas.
constexpr int kSegmentBits = 16;
constexpr qint64 kSegmentLines = qint64(1) << kSegmentBits;
constexpr int kBlockBits = 7;
constexpr qint64 kBlockLines = qint64(1) << kBlockBits;
constexpr qint64 kBlocksPerSegment = kSegmentLines / kBlockLines;

// A delta is the line's length, its line feed included, shifted left by one
// with the CR flag in the low bit. A line of kLongLength bytes or more is
// kept in full beside the deltas and its delta is kEscape.
constexpr quint16 kEscape = 0xFFFF;
// This is 32767. The longest line stored as a delta has 32766 bytes, giving 65533 with its CR
// flag; 32767 with the flag would be 65535, the same as kEscape.
constexpr qint64 kLongLength = kEscape >> 1;

}  // namespace

struct CLineIndex::Segment {
    qint64 blockStarts[kBlocksPerSegment];
    quint16 deltas[kSegmentLines];
};

// One entry for each kEscape delta, appended in rising nLine order, which the binary search in
// LineLengthLocked relies on. nLength includes the line feed.
struct CLineIndex::LongLine {
    qint64 nLine;
    qint64 nLength;
    bool bCr;
};

void CLineIndex::SegmentUnmap::operator()(Segment* pSegment) const {
    munmap(pSegment, sizeof(Segment));
}

CLineIndex::SegmentPtr CLineIndex::NewSegment() {
    // Pages cost memory once lines are written to them.
    void* p =
        mmap(nullptr, sizeof(Segment), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    return SegmentPtr(static_cast<Segment*>(p));
}

// Defaulted here because destroying m_longLines needs LongLine to be complete.
CLineIndex::CLineIndex() = default;
CLineIndex::~CLineIndex() = default;

// Adds one finished line, nLen counting its line feed. The delta goes in without the lock because
// readers stop at m_nLines, which has not reached this line yet. The lock is needed where a vector
// grows, since push_back may move the elements a reader is looking at.
void CLineIndex::PushLine(qint64 nLen, bool bCr) {
    const qint64 n = m_nAddLines;
    const qint64 nInSegment = n & (kSegmentLines - 1);
    if (nInSegment == 0) {
        // Mapped before the lock is taken, so readers do not wait for the system call.
        SegmentPtr pSegment = NewSegment();
        const std::unique_lock lock(m_mutex);
        m_segments.push_back(std::move(pSegment));
    }
    Segment& segment = *m_segments[static_cast<size_t>(n >> kSegmentBits)];
    if ((nInSegment & (kBlockLines - 1)) == 0)
        segment.blockStarts[nInSegment >> kBlockBits] = m_nAddLineStart;
    if (nLen < kLongLength) {
        segment.deltas[nInSegment] = static_cast<quint16>((nLen << 1) | (bCr ? 1 : 0));
    } else {
        segment.deltas[nInSegment] = kEscape;
        const std::unique_lock lock(m_mutex);
        m_longLines.push_back(LongLine{n, nLen, bCr});
    }
    m_nAddLineStart += nLen;
    m_nAddLines = n + 1;
}

// The caller holds m_mutex exclusively. The three values must change together, or a reader could
// pair a new line count with an old open line start.
void CLineIndex::PublishLocked() {
    m_nLines = m_nAddLines;
    m_nIndexed = m_nAddIndexed;
    m_nOpenLineStart = m_nAddLineStart;
}

// Calls continue one another, so a line may span several. From offset 0, "ab\r" then "\ncd" stores
// one line of 4 bytes with the CR flag and leaves an open line starting at 4, with 6 bytes
// indexed.
void CLineIndex::Append(const char* pBytes, qint64 nLen) {
    if (nLen <= 0) return;
    const qint64 nBase = m_nAddIndexed;
    // The line feeds are found 64 bytes at a time as a bit mask, which costs
    // the same for short and long lines; memchr per line would pay a call
    // for every line of a log of short ones.
    auto onLineFeed = [&](qint64 i) {
        const qint64 nEnd = nBase + i + 1;
        const qint64 nLineLen = nEnd - m_nAddLineStart;
        // For a line feed at the start of this chunk, the byte before it was in the previous one,
        // so the remembered flag stands in.
        const bool bCr = nLineLen >= 2 && (i > 0 ? pBytes[i - 1] == '\r' : m_bAddEndsInCr);
        PushLine(nLineLen, bCr);
    };
    qint64 i = 0;
#if defined(__SSE2__)
    const __m128i lineFeed = _mm_set1_epi8('\n');
    for (; i + 64 <= nLen; i += 64) {
        const char* p = pBytes + i;
        const auto m0 = static_cast<quint32>(_mm_movemask_epi8(
            _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), lineFeed)));
        const auto m1 = static_cast<quint32>(_mm_movemask_epi8(
            _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)), lineFeed)));
        const auto m2 = static_cast<quint32>(_mm_movemask_epi8(
            _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32)), lineFeed)));
        const auto m3 = static_cast<quint32>(_mm_movemask_epi8(
            _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48)), lineFeed)));
        quint64 mask =
            quint64(m0) | (quint64(m1) << 16) | (quint64(m2) << 32) | (quint64(m3) << 48);
        // Lowest bit first, as PushLine needs the lines in text order; mask - 1 clears the bit
        // just handled.
        while (mask != 0) {
            onLineFeed(i + __builtin_ctzll(mask));
            mask &= mask - 1;
        }
    }
#endif
    while (i < nLen) {
        const void* pFound = memchr(pBytes + i, '\n', static_cast<size_t>(nLen - i));
        if (pFound == nullptr) break;
        const qint64 nAt = static_cast<const char*>(pFound) - pBytes;
        onLineFeed(nAt);
        i = nAt + 1;
    }
    m_nAddIndexed = nBase + nLen;
    m_bAddEndsInCr = pBytes[nLen - 1] == '\r';
    const std::unique_lock lock(m_mutex);
    PublishLocked();
}

// Moves other's lines to the end of this index. It does nothing unless this index ends exactly
// after a line feed and other begins at that offset; otherwise the first line joined would have
// the wrong length.
void CLineIndex::AppendIndex(CLineIndex& other) {
    // Only the adding thread of each calls this, after other's has ended.
    if (m_nAddLineStart != m_nAddIndexed || other.m_nFirstOffset != m_nAddIndexed) return;
    // The deltas are copied as they are, in runs that end at a segment of
    // either; only the full offsets and the long lines' numbers are made anew.
    size_t nLong = 0;
    for (qint64 nSrc = 0; nSrc < other.m_nAddLines;) {
        const qint64 nDst = m_nAddLines;
        const qint64 nDstIn = nDst & (kSegmentLines - 1);
        const qint64 nSrcIn = nSrc & (kSegmentLines - 1);
        if (nDstIn == 0) {
            SegmentPtr pSegment = NewSegment();
            const std::unique_lock lock(m_mutex);
            m_segments.push_back(std::move(pSegment));
        }
        // With 65000 lines here and 1000 in other, the first run is 536 lines and the second, in a
        // new segment, 464.
        const qint64 nRun =
            std::min({kSegmentLines - nDstIn, kSegmentLines - nSrcIn, other.m_nAddLines - nSrc});
        Segment& dst = *m_segments[static_cast<size_t>(nDst >> kSegmentBits)];
        const Segment& src = *other.m_segments[static_cast<size_t>(nSrc >> kSegmentBits)];
        memcpy(&dst.deltas[nDstIn], &src.deltas[nSrcIn], static_cast<size_t>(nRun) * 2);
        qint64 nStart = m_nAddLineStart;
        for (qint64 k = 0; k < nRun; ++k) {
            const qint64 nIn = nDstIn + k;
            if ((nIn & (kBlockLines - 1)) == 0) dst.blockStarts[nIn >> kBlockBits] = nStart;
            const quint16 nDelta = dst.deltas[nIn];
            if (nDelta != kEscape) {
                nStart += nDelta >> 1;
            } else {
                // Escapes are met in line order, so counting them is enough to find the matching
                // entry.
                const LongLine& line = other.m_longLines[nLong++];
                nStart += line.nLength;
                const std::unique_lock lock(m_mutex);
                m_longLines.push_back(LongLine{nDst + k, line.nLength, line.bCr});
            }
        }
        m_nAddLineStart = nStart;
        m_nAddLines = nDst + nRun;
        nSrc += nRun;
    }
    // Takes over other's unfinished last line too, even when other has no finished one.
    m_nAddIndexed = other.m_nAddIndexed;
    m_nAddLineStart = other.m_nAddLineStart;
    m_bAddEndsInCr = other.m_bAddEndsInCr;
    {
        const std::unique_lock lock(m_mutex);
        PublishLocked();
    }
    other.Clear();
}

// Holds the lock throughout, because readers use the segments only under it and these are unmapped
// here.
void CLineIndex::Clear(qint64 nFirstOffset) {
    const std::unique_lock lock(m_mutex);
    m_segments.clear();
    m_segments.shrink_to_fit();
    m_longLines.clear();
    m_longLines.shrink_to_fit();
    m_nFirstOffset = nFirstOffset;
    m_nAddLines = 0;
    m_nAddIndexed = nFirstOffset;
    m_nAddLineStart = nFirstOffset;
    m_bAddEndsInCr = false;
    PublishLocked();
}

// An unfinished last line counts once it has a byte: "a\nb" has 2 lines, "a\n" has 1.
qint64 CLineIndex::GetLineCount() const {
    const std::shared_lock lock(m_mutex);
    return m_nLines + (m_nIndexed > m_nOpenLineStart ? 1 : 0);
}

qint64 CLineIndex::GetIndexedBytes() const {
    const std::shared_lock lock(m_mutex);
    return m_nIndexed;
}

// Needs the lock held and 0 <= n < m_nLines.
qint64 CLineIndex::LineLengthLocked(qint64 n, bool* pbCr) const {
    const quint16 nDelta =
        m_segments[static_cast<size_t>(n >> kSegmentBits)]->deltas[n & (kSegmentLines - 1)];
    if (nDelta != kEscape) {
        *pbCr = (nDelta & 1) != 0;
        return nDelta >> 1;
    }
    const auto it = std::lower_bound(m_longLines.begin(), m_longLines.end(), n,
                                     [](const LongLine& line, qint64 k) { return line.nLine < k; });
    *pbCr = it->bCr;
    return it->nLength;
}

qint64 CLineIndex::LineStartLocked(qint64 n) const {
    if (n >= m_nLines) return n == m_nLines ? m_nOpenLineStart : m_nIndexed;
    const Segment& segment = *m_segments[static_cast<size_t>(n >> kSegmentBits)];
    const qint64 nInSegment = n & (kSegmentLines - 1);
    const qint64 nBlockFirst = nInSegment & ~(kBlockLines - 1);
    qint64 nStart = segment.blockStarts[nInSegment >> kBlockBits];
    for (qint64 k = nBlockFirst; k < nInSegment; ++k) {
        const quint16 nDelta = segment.deltas[k];
        if (nDelta != kEscape) {
            nStart += nDelta >> 1;
        } else {
            bool bCr = false;
            nStart += LineLengthLocked((n & ~(kSegmentLines - 1)) + k, &bCr);
        }
    }
    return nStart;
}

qint64 CLineIndex::GetLineStart(qint64 n) const {
    const std::shared_lock lock(m_mutex);
    if (n <= 0) return m_nLines > 0 ? LineStartLocked(0) : m_nOpenLineStart;
    return LineStartLocked(n);
}

// Leaves out the line feed and a CR before it. For an unfinished line the end is all that is
// indexed, so a trailing CR still counts until its line feed arrives.
qint64 CLineIndex::GetLineEnd(qint64 n) const {
    const std::shared_lock lock(m_mutex);
    if (n < 0) return m_nFirstOffset;
    if (n >= m_nLines) return m_nIndexed;
    bool bCr = false;
    const qint64 nLen = LineLengthLocked(n, &bCr);
    return LineStartLocked(n) + nLen - 1 - (bCr ? 1 : 0);
}

// A line feed belongs to the line it ends. Offsets outside the indexed range give the first or
// last line, and an empty index gives 0.
qint64 CLineIndex::FindLine(qint64 nOffset) const {
    const std::shared_lock lock(m_mutex);
    if (nOffset >= m_nOpenLineStart) {
        const bool bOpenLine = m_nIndexed > m_nOpenLineStart;
        return bOpenLine || m_nLines == 0 ? m_nLines : m_nLines - 1;
    }
    if (nOffset <= m_nFirstOffset) return 0;
    // The last block that starts at or before the offset, then its lines.
    const qint64 nBlocks = (m_nLines + kBlockLines - 1) >> kBlockBits;
    auto blockStart = [&](qint64 b) {
        return m_segments[static_cast<size_t>(b / kBlocksPerSegment)]
            ->blockStarts[b % kBlocksPerSegment];
    };
    qint64 nLow = 0;
    qint64 nHigh = nBlocks;  // blockStart(nLow) <= nOffset < blockStart(nHigh)
    while (nHigh - nLow > 1) {
        const qint64 nMid = nLow + (nHigh - nLow) / 2;
        if (blockStart(nMid) <= nOffset)
            nLow = nMid;
        else
            nHigh = nMid;
    }
    qint64 n = nLow << kBlockBits;
    qint64 nStart = blockStart(nLow);
    // Ends within the block, since the next block starts beyond nOffset, or at the last finished
    // line.
    for (; n + 1 < m_nLines; ++n) {
        bool bCr = false;
        const qint64 nNext = nStart + LineLengthLocked(n, &bCr);
        if (nNext > nOffset) break;
        nStart = nNext;
    }
    return n;
}

// Counts segments at full size, even where their pages are still untouched.
qint64 CLineIndex::GetMemoryBytes() const {
    const std::shared_lock lock(m_mutex);
    return static_cast<qint64>(m_segments.size() * sizeof(Segment) +
                               m_segments.capacity() * sizeof(SegmentPtr) +
                               m_longLines.capacity() * sizeof(LongLine)) +
           static_cast<qint64>(sizeof(CLineIndex));
}

}  // namespace tellarc::history
