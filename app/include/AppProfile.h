// The per-user settings: the recent-file list, the print-preview page count
// and the capture of received text, in an INI file under "Local
// AppWizard-Generated Applications".
#pragma once

#include <QString>
#include <QStringList>

class CAppProfile {
public:
    static constexpr const char* kRegistryKey = "Local AppWizard-Generated Applications";

    explicit CAppProfile(const QString& strAppName = QStringLiteral("Tellarc"));

    void LoadStdProfileSettings(int nMaxMRU);
    // Empties and rewrites the recent-file section; "PreviewPages" only when
    // set; the [Capture] group always, so that its keys can be found and edited.
    void SaveStdProfileSettings() const;
    // Removes the settings file, and the folder above it when nothing else is left.
    bool Unregister();

    const QStringList& GetRecentFiles() const { return m_recentFiles; }
    void AddToRecentFileList(const QString& strPath);
    void RemoveFromRecentFileList(int nIndex);

    int GetPreviewPages() const { return m_nPreviewPages; }
    void SetPreviewPages(int nPages) { m_nPreviewPages = nPages; }

    // [Capture] Enabled, FileLimit and TotalLimit (bytes; a K, M or G after
    // the number counts 1024s). A value that makes no sense is the default.
    bool IsCaptureEnabled() const { return m_bCaptureEnabled; }
    void SetCaptureEnabled(bool bEnabled) { m_bCaptureEnabled = bEnabled; }
    qint64 GetCaptureFileLimit() const { return m_nCaptureFileLimit; }
    qint64 GetCaptureTotalLimit() const { return m_nCaptureTotalLimit; }
    // A file smaller than this would be mostly names; the total holds one file at least.
    static constexpr qint64 kMinCaptureFileLimit = 64 * 1024;
    // "64M" -> 67108864; -1 for anything that is not a size.
    static qint64 ParseSize(const QString& strValue);

    QString GetFilePath() const;

private:
    QString m_strAppName;
    int m_nMaxMRU = 4;
    QStringList m_recentFiles;
    int m_nPreviewPages = 0;
    bool m_bCaptureEnabled = true;
    qint64 m_nCaptureFileLimit;
    qint64 m_nCaptureTotalLimit;
};
