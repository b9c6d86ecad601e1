// Everything the viewer receives, kept on disk as it arrives, so that a crash,
// a kill or the view's character limit loses no received text. One run of the
// capture writes plain UTF-8 text files named after the time it started:
//
//     capture-20261215-153000-4242.txt, capture-20261215-153000-4242-2.txt, ...
//
// A file that reaches its limit is closed and the run goes on in the next one;
// each new file makes the folder's older captures go, oldest first, so that
// together they stay under a total. Only files named like a capture are ever
// removed, and never the one being written.
//
// Bytes wait in memory and are written once kWriteAt of them wait, once the
// oldest waited kWriteWithin, when handed off (HandOff, which the reader
// calls when it finds nothing more to read) and on Flush(): a process killed
// outright loses at most a fraction of a second. There is no fsync: a crash
// of the program does not lose what the kernel holds, and a producer must not
// wait for a disk.
//
// Who writes depends on the cores (see HasCoreToSpare). With a core to
// spare, Append only copies the bytes, and a writer thread of the capture's
// own leaves out the NULs, converts to UTF-8 and writes, at a lower priority
// than the reader (kWriterNice), so that a reader appending while a producer
// waits on it spends no time on the disk. Otherwise whoever appends or hands
// off writes, as the turns of a producer and the reader at the ring leave
// no core free. Flush() writes what the writer has not taken yet on the
// caller's own thread, so that nobody waits for a thread of low priority.
// At most nMemoryLimit bytes wait; past that, Append writes the oldest
// itself first (and the producer waits for the reader): nothing is lost.
//
// A failure (the folder cannot be made, the disk is full, an I/O error) stops
// the run: nothing more is written, the reason is kept, the failure notice is
// given (a writer thread's failure comes when nobody appends), and the viewer
// goes on showing text.
//
// Threading contract: one thread at a time appends, hands off and flushes
// (in the viewer the reader thread while it runs, the window's thread
// otherwise). The files are written under a lock of their own, by the writer
// thread or by that one. HasFailed(), GetError() once it is true, GetCurrentPath()
// and GetFirstPath() may be asked from any thread, and the failure notice set.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "FileDescriptor.h"

class QStringDecoder;

namespace tellarc {

class CCaptureFile {
public:
    static constexpr qint64 kDefaultFileLimit = qint64(64) * 1024 * 1024;
    static constexpr qint64 kDefaultTotalLimit = qint64(1024) * 1024 * 1024;
    // Written once this much waits, or once the oldest byte waited this long.
    // Each write(2) also stamps the file's times and journals its inode: in
    // a flood on two cores writes of 1 MiB cost the producer less than ones
    // of 64 KiB (its time against tellarc-cat's, median of 18: 1.53 x
    // against 1.93 x for 16 MiB, 1.39 x against 1.58 x for 160 MiB).
    static constexpr qsizetype kWriteAt = 1024 * 1024;
    static constexpr std::chrono::milliseconds kWriteWithin{100};
    // What may wait for the writer: a flood of a tenth of a second or more,
    // which the writer catches up with once the flood pauses.
    static constexpr qint64 kDefaultMemoryLimit = qint64(64) * 1024 * 1024;
    // The writer's niceness above the process's: against a thread of the
    // process's own it gets about a tenth of a core they share. (SCHED_IDLE
    // measured no better during floods, and a busy machine would starve it.)
    static constexpr int kWriterNice = 10;

    // Who writes the files: a thread of the capture's own, or whoever
    // appends (see HasCoreToSpare).
    enum class Writer { Automatic, OwnThread, CallersThread };

    struct Settings {
        QString strFolder;
        qint64 nFileLimit = kDefaultFileLimit;
        // All capture files in the folder together, the one being written included.
        qint64 nTotalLimit = kDefaultTotalLimit;
        // The character set the bytes arrive in; empty means the locale's.
        QByteArray strSourceCodeset;
        qint64 nMemoryLimit = kDefaultMemoryLimit;
        Writer writer = Writer::Automatic;
    };

    // The files are named after started and nPid; none is made before the
    // first text arrives, so a viewer that receives nothing leaves nothing.
    explicit CCaptureFile(Settings settings,
                          const QDateTime& started = QDateTime::currentDateTime(),
                          qint64 nPid = -1);
    // Writes what waits and closes the file.
    ~CCaptureFile();
    CCaptureFile(const CCaptureFile&) = delete;
    CCaptureFile& operator=(const CCaptureFile&) = delete;

    // Keeps the bytes, NULs left out (as the view leaves them out), in UTF-8.
    // Copies them and returns, unless nMemoryLimit bytes wait already: then
    // it writes the oldest first. Throws std::bad_alloc without memory for
    // the copy.
    void Append(const char* pBytes, int nLen);
    // The writer writes what waits now; returns at once. What a reader
    // calls when it finds nothing more to read.
    void HandOff();
    // Returns once everything appended is in the file (or the capture
    // failed); writes what the writer has not taken on this thread.
    void Flush();
    // Called once, when the capture fails, on the thread that found it
    // (the writer's, or the one appending): it must only post to its
    // owner's thread. May be set and cleared at any time.
    void SetFailureNotice(std::function<void()> notice);

    bool HasFailed() const { return m_bFailed.load(std::memory_order_acquire); }
    // Why the capture stopped, e.g. "No space left on device"; empty before.
    QString GetError() const { return HasFailed() ? m_strError : QString(); }
    const QString& GetFolder() const { return m_settings.strFolder; }
    // The file being written; empty before the first text and after a failure.
    QString GetCurrentPath() const;
    // The run's first file, where its received line 0 is; empty before the
    // first text.
    QString GetFirstPath() const;
    // Bytes appended and not written yet: at most nMemoryLimit (or one
    // append, when a single one is larger).
    qint64 GetWaitingBytes() const;
    // Whether a thread of the capture's own writes the files.
    bool HasOwnThread() const { return m_bOwnThread; }
    // True when the bytes are copied as they come (a UTF-8 or ASCII locale).
    bool CopiesBytes() const { return m_pDecoder == nullptr; }

    // Whether a file name has the form of a capture file (of any run).
    static bool IsCaptureName(const QString& strName);
    // Where a capture file stands in the order files were written: by the
    // time its run started, then its process, then its number within the
    // run ("-10" after "-9").
    struct NameOrder {
        QString strStarted;
        qint64 nPid = 0;
        qint64 nIndex = 1;
        bool operator<(const NameOrder& other) const {
            return std::tie(strStarted, nPid, nIndex) <
                   std::tie(other.strStarted, other.nPid, other.nIndex);
        }
    };
    // Nothing for a name that is not a capture's.
    static std::optional<NameOrder> OrderOf(const QString& strName);
    // Where the captures of a channel go under the program's state folder:
    // the folder itself for the default channel, as always, and a folder of
    // its own for any other, so that the History of a channel reads only
    // what that channel received and one channel's captures never prune
    // another's. A channel's name holds no '/' and is neither "." nor "..",
    // so it is a safe folder name as it stands.
    static QString FolderFor(const QString& strStateFolder, const std::string& strChannel);
    // Whether text in this character set is already UTF-8: UTF-8 itself, and
    // ASCII, whose bytes above 127 can only be UTF-8 from a producer.
    static bool IsUtf8Compatible(const QByteArray& strCodeset);
    // Makes the folder, and any folder above it that is missing, readable by
    // the user alone; false with the reason when it cannot be made.
    static bool MakeFolder(const QString& strFolder, QString* pstrError);

private:
    using Clock = std::chrono::steady_clock;
    // Bytes wait in chunks of this size, each one huge page where the system
    // gives them for the asking: a flood of fresh memory costs the reader one
    // page fault for 2 MiB, not 512. The writer hands chunks back for reuse.
    static constexpr size_t kChunkBytes = 2 * 1024 * 1024;
    static constexpr size_t kSpareChunks = 4;
    struct Unmap {
        void operator()(char* p) const;
    };
    using ChunkMemory = std::unique_ptr<char, Unmap>;
    struct Chunk {
        ChunkMemory pBytes;
        size_t nSize = 0;
        Clock::time_point first;  // when its first byte came
    };

    // The caller holds m_mutex.
    void Queue(const char* pBytes, qsizetype nLen);
    static bool HasCoreToSpare();
    Clock::time_point NextWrite() const;
    // Writes everything appended so far on the caller's thread; lock holds
    // m_mutex, and is let go of meanwhile.
    void WriteWaiting(std::unique_lock<std::mutex>& lock);
    // Writes the oldest chunk; the caller holds m_fileMutex and, in lock,
    // m_mutex, which is let go of while the chunk is written.
    void WriteNextChunk(std::unique_lock<std::mutex>& lock);
    void StartWriter();
    void WriterLoop();
    // On the writer thread, without m_mutex.
    void WriteChunk(Chunk& chunk);
    bool OpenNext();
    void CloseCurrent();
    // Writes the bytes into the current file and, where they pass its
    // limit, the next ones (see PieceThatFits).
    void WriteOut(const char* pBytes, qsizetype nLen);
    bool WriteAll(const char* pBytes, qsizetype nLen);
    qsizetype PieceThatFits(const char* pBytes, qsizetype nLen, qint64 nRoom) const;
    void Prune();
    void Fail(const QString& strReason);

    Settings m_settings;
    QString m_strBaseName;                       // capture-<start>-<pid>
    std::unique_ptr<QStringDecoder> m_pDecoder;  // null where bytes are copied
    std::mutex m_noticeMutex;
    std::function<void()> m_failureNotice;
    bool m_bOwnThread = false;

    // Held by whoever writes a chunk, taken before m_mutex: chunks go to
    // the file one at a time, in order.
    std::mutex m_fileMutex;
    // What waits for the writer, and how far it got; under m_mutex.
    mutable std::mutex m_mutex;
    std::condition_variable m_writerWake;  // for the writer: bytes, a hand-off, the end
    std::deque<Chunk> m_waiting;
    std::vector<ChunkMemory> m_spare;
    qint64 m_nAppended = 0;  // since the start
    qint64 m_nTaken = 0;     // of those, taken by the writer
    qint64 m_nDone = 0;      // and written (or dropped after a failure)
    Clock::time_point m_lastAppend;
    bool m_bHandOff = false;   // the reader found nothing more: written at once
    bool m_bStopping = false;  // the destructor waits for the last bytes
    std::thread m_writer;

    // Under m_fileMutex.
    int m_nNextIndex = 1;  // 1 names the run's first file, 2 "...-2.txt", and so on
    CFileDescriptor m_file;
    qint64 m_nFileBytes = 0;
    bool m_bFolderMade = false;
    std::vector<char> m_converted;

    QString m_strError;  // set before m_bFailed
    std::atomic<bool> m_bFailed{false};
    mutable std::mutex m_pathMutex;
    QString m_strCurrent;
    QString m_strFirstPath;
};

}  // namespace tellarc
