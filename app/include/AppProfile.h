// The per-user settings: the recent-file list and the print-preview page
// count, in an INI file under "Local AppWizard-Generated Applications".
#pragma once

#include <QString>
#include <QStringList>

class CAppProfile {
public:
    static constexpr const char* kRegistryKey = "Local AppWizard-Generated Applications";

    explicit CAppProfile(const QString& strAppName = QStringLiteral("Tellarc"));

    void LoadStdProfileSettings(int nMaxMRU);
    // Empties and rewrites the recent-file section; "PreviewPages" only when set.
    void SaveStdProfileSettings() const;
    // Removes the settings file, and the folder above it when nothing else is left.
    bool Unregister();

    const QStringList& GetRecentFiles() const { return m_recentFiles; }
    void AddToRecentFileList(const QString& strPath);
    void RemoveFromRecentFileList(int nIndex);

    int GetPreviewPages() const { return m_nPreviewPages; }
    void SetPreviewPages(int nPages) { m_nPreviewPages = nPages; }

    QString GetFilePath() const;

private:
    QString m_strAppName;
    int m_nMaxMRU = 4;
    QStringList m_recentFiles;
    int m_nPreviewPages = 0;
};
