// Windows backend: a page-file-backed named section, which the system removes
// when its last handle closes. A named mutex serialises attach and detach, so
// that two sides attaching at once cannot both take the same header.
#include "SharedSection.h"

#include <windows.h>

#include <string>

#include "ChannelLayout.h"

namespace tellarc {

CSharedSection::~CSharedSection() {
    if (m_pView != nullptr || m_hMapping != nullptr) Close();
}

CSharedSection::OpenResult CSharedSection::Open(const char* pszName, int nMapSize, int nWaitMs,
                                                Failure& why) {
    why = Failure::BadRequest;
    if (nMapSize <= 0) return OpenResult::Failed;
    why = Failure::CannotOpen;
    m_strName = pszName;
    const std::string strMutex = m_strName + ".attach";
    m_hMutex = CreateMutexA(nullptr, FALSE, strMutex.c_str());
    if (m_hMutex == nullptr) return OpenResult::Failed;
    const DWORD dwWait = WaitForSingleObject(m_hMutex, static_cast<DWORD>(nWaitMs));
    if (dwWait != WAIT_OBJECT_0 && dwWait != WAIT_ABANDONED) {
        CloseHandle(m_hMutex);
        m_hMutex = nullptr;
        why = dwWait == WAIT_TIMEOUT ? Failure::LockHeld : Failure::CannotOpen;
        return OpenResult::Failed;
    }

    HANDLE hMapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                         static_cast<DWORD>(nMapSize), pszName);
    const DWORD dwError = GetLastError();
    if (hMapping == nullptr || (dwError != 0 && dwError != ERROR_ALREADY_EXISTS)) {
        if (hMapping != nullptr) CloseHandle(hMapping);
        Close();
        return OpenResult::Failed;
    }
    void* pView = MapViewOfFile(hMapping, FILE_MAP_ALL_ACCESS, 0, 0, 0);
    if (pView == nullptr) {
        CloseHandle(hMapping);
        Close();
        return OpenResult::Failed;
    }
    m_hMapping = hMapping;
    m_pView = static_cast<unsigned char*>(pView);
    if (dwError == 0) {
        ZeroMemory(m_pView, static_cast<SIZE_T>(nMapSize));
        m_nSize = nMapSize;
        why = Failure::None;
        return OpenResult::Created;
    }
    // The view of an existing section spans whole pages; the stream takes the
    // exact ring sizes from the headers and uses this only as an upper bound.
    MEMORY_BASIC_INFORMATION mbi{};
    VirtualQuery(m_pView, &mbi, sizeof mbi);
    if (mbi.RegionSize > static_cast<SIZE_T>(channel::kMaxSectionSize)) {
        Close();
        why = Failure::TooLarge;
        return OpenResult::Failed;
    }
    m_nSize = static_cast<int>(mbi.RegionSize);
    why = Failure::None;
    return OpenResult::Existed;
}

void CSharedSection::EndAttach() {
    if (m_hMutex != nullptr) ReleaseMutex(m_hMutex);
}

void CSharedSection::BeginDetach() {
    LockAttach();
}

bool CSharedSection::LockAttach() {
    return m_hMutex != nullptr &&
           WaitForSingleObject(m_hMutex, static_cast<DWORD>(kLockWaitMs)) == WAIT_OBJECT_0;
}

// The waits here end at their deadline; nothing else can end them early.
void CSharedSection::StopLockWaits() {}

void CSharedSection::UnlockAttach() {
    EndAttach();
}

// This backend has no lock that the system drops with a process, so it
// cannot tell a dead holder from a live one: every header lock is granted,
// none is ever seen held, and a header's owner field alone says who holds it.
bool CSharedSection::TryLockHeader(int) {
    return true;
}

bool CSharedSection::WaitLockHeader(int) {
    return true;
}

void CSharedSection::UnlockHeader(int) {}

bool CSharedSection::IsHeaderLockHeld(int) const {
    return true;
}

// Nobody waits in a queue here, so nobody can be seen waiting: taken as
// always, so that a writer keeping its turn gives it up as it would have
// before it could ask.
bool CSharedSection::IsQueueLockHeld() const {
    return true;
}

bool CSharedSection::HasHeaderLocks() {
    return false;
}

void CSharedSection::Close() {
    if (m_pView != nullptr) UnmapViewOfFile(m_pView);
    if (m_hMapping != nullptr) CloseHandle(m_hMapping);
    m_pView = nullptr;
    m_hMapping = nullptr;
    m_nSize = 0;
    if (m_hMutex != nullptr) {
        ReleaseMutex(m_hMutex);
        CloseHandle(m_hMutex);
        m_hMutex = nullptr;
    }
}

// A Windows section cannot shrink while mapped.
bool CSharedSection::Whole() const {
    return true;
}

std::int64_t CSharedSection::CoarseMilliseconds() {
    return static_cast<std::int64_t>(GetTickCount64());
}

CSharedSection::Failure CSharedSection::Probe(const char*) {
    return Failure::None;
}

bool CSharedSection::Exists(const char* pszName) {
    HANDLE h = OpenFileMappingA(FILE_MAP_READ, FALSE, pszName);
    if (h == nullptr) return false;
    CloseHandle(h);
    return true;
}

}  // namespace tellarc

namespace tellarc {

// Nothing tells of other processes opening a mapping here: readers poll.
CFileDescriptor CSharedSection::OpenOpenWatch() const {
    return {};
}

unsigned CSharedSection::DrainOpenWatch(int) {
    return 0;
}

void CSharedSection::HoldWakerLock() {}

bool CSharedSection::ClearWakeWord() const {
    return false;
}

CSharedSection::Attached CSharedSection::CountAttached() const {
    return {};
}

}  // namespace tellarc
