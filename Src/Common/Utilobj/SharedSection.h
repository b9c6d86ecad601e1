// The one seam between the channel and the operating system: a named section
// that can be created or opened, mapped whole, and told apart new from live.
// ShareMem.cpp holds the ring rules and never calls the platform directly, so a
// second backend (SharedSectionWin32.cpp) only has to provide this class.
#pragma once

#include <cstddef>
#include <string>

namespace tellarc {

class CSharedSection {
public:
    enum class OpenResult { Failed, Created, Existed };

    CSharedSection() = default;
    ~CSharedSection();
    CSharedSection(const CSharedSection&) = delete;
    CSharedSection& operator=(const CSharedSection&) = delete;

    // Creates or opens the section and maps it whole. On Created the section is
    // zero-filled and nMapSize long; on Existed it keeps its creator's size,
    // whatever nMapSize says. Returns with the attach lock held, so that header
    // selection cannot race another attacher; EndAttach() lets go of it.
    OpenResult Open(const char* pszName, int nMapSize);
    void EndAttach();

    // Detach: takes the attach lock (the caller then frees its header), and
    // Close() unmaps, releases and removes the name if this was the last user.
    void BeginDetach();
    void Close();

    unsigned char* View() const { return m_pView; }
    int Size() const { return m_nSize; }

    // True when a section with this name exists and this user may attach to it.
    static bool Exists(const char* pszName);

private:
    unsigned char* m_pView = nullptr;
    int m_nSize = 0;
    std::string m_strName;
#ifdef _WIN32
    void* m_hMapping = nullptr;
    void* m_hMutex = nullptr;
#else
    int m_fd = -1;
#endif
};

}  // namespace tellarc
