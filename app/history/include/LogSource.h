// One log on disk, read as one sequence of bytes: a plain file, or the
// capture files of one channel, oldest first, across their rotations. The
// History reads it through here and nowhere else, so that a log of any size
// costs only what is on screen and the index.
//
// Following a growing log is `tail -F`: Refresh() looks at the files again.
// Bytes added to the last file, and new capture files, extend the log. A file
// cut shorter or replaced by another under the same name (a new inode) starts
// the log again (Change::Restarted). A capture file removed by pruning, or
// one that falls outside the number of files shown, leaves the log at the
// front: its bytes can no longer be read, but every later offset stays where
// it was, so line numbers, marks and filter results stay valid
// (GetFirstOffset() moves on).
//
// A capture file that is not the last one may still grow (two runs writing
// to one folder): the log takes its size when a later file follows it and
// not afterwards, since the later file's offsets must stay where they are.
// A missing capture folder is an empty log (nothing was captured yet).
//
// Threading contract: Read, GetSize, GetFirstOffset, GetParts and GetError
// may be called from any thread at once (the index builder, search workers
// and the window); Refresh from one thread at a time. Read copies outside
// the lock, through descriptors kept open, so a file that leaves the log
// while a read runs is still read to its end.
#pragma once

#include <QString>
#include <memory>
#include <mutex>
#include <vector>

namespace tellarc::history {

class CLogSource {
public:
    enum class Change {
        None,       // nothing new
        Grew,       // bytes were added at the end
        Restarted,  // the log is another one now: read it from offset 0 again
    };

    // A plain file. Nothing is read before Refresh().
    static std::unique_ptr<CLogSource> ForFile(const QString& strPath);
    // The capture files in a folder (those CCaptureFile names), the last
    // nMaxFiles of them, in the order they were written: by run, then by
    // their number within the run.
    static std::unique_ptr<CLogSource> ForCaptures(const QString& strFolder, int nMaxFiles);

    ~CLogSource();
    CLogSource(const CLogSource&) = delete;
    CLogSource& operator=(const CLogSource&) = delete;

    // Looks at the files again; the first call opens them. A file that cannot
    // be opened or read is said by GetError() (the log keeps what it had).
    Change Refresh();
    // Copies up to nLen bytes from nOffset; fewer at the end of the log, none
    // before GetFirstOffset(). Returns the number copied.
    qint64 Read(qint64 nOffset, char* pBuffer, qint64 nLen) const;
    // The offset one past the last byte.
    qint64 GetSize() const;
    // The first offset that can still be read (0 unless files left the front).
    qint64 GetFirstOffset() const;
    // The files read, oldest first, with the offset where each starts in the
    // log: for the window's title, and to find where one run of the capture
    // begins.
    struct FilePart {
        QString strPath;
        qint64 nStart = 0;
        qint64 nSize = 0;
    };
    std::vector<FilePart> GetParts() const;
    // Why the last Refresh could not read a file, for the user; empty when it could.
    QString GetError() const;

private:
    CLogSource();
    struct Part;
    struct Listed;
    Change RefreshFile();
    Change RefreshCaptures();
    bool ListCaptures(std::vector<Listed>* pListed);
    bool AppendCapture(const Listed& listed);
    mutable std::mutex m_mutex;
    std::vector<std::shared_ptr<Part>> m_parts;  // oldest first
    // How the files are found: one path, or a folder of captures.
    QString m_strPath;
    QString m_strFolder;
    int m_nMaxFiles = 0;
    qint64 m_nFirstOffset = 0;
    qint64 m_nSize = 0;
    QString m_strError;
    // The name of the last capture file taken, so that once every part has
    // left, only files written after it are taken.
    QString m_strLastCapture;
};

}  // namespace tellarc::history
