#include "AppProfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

// NativeFormat is an INI file named Tellarc.conf on this system, and the
// per-user registry where that is the native store.
namespace {
const char* const kRecentSection = "Recent File List";
const char* const kSettingsSection = "Settings";
}  // namespace

CAppProfile::CAppProfile(const QString& strAppName) : m_strAppName(strAppName) {}

QString CAppProfile::GetFilePath() const {
    QSettings settings(QSettings::NativeFormat, QSettings::UserScope,
                       QString::fromLatin1(kRegistryKey), m_strAppName);
    return settings.fileName();
}

void CAppProfile::LoadStdProfileSettings(int nMaxMRU) {
    m_nMaxMRU = nMaxMRU;
    QSettings settings(QSettings::NativeFormat, QSettings::UserScope,
                       QString::fromLatin1(kRegistryKey), m_strAppName);
    m_recentFiles.clear();
    settings.beginGroup(QString::fromLatin1(kRecentSection));
    for (int i = 1; i <= nMaxMRU; ++i) {
        const QString strPath = settings.value(QStringLiteral("File%1").arg(i)).toString();
        if (!strPath.isEmpty() && !m_recentFiles.contains(strPath)) m_recentFiles << strPath;
    }
    settings.endGroup();
    m_nPreviewPages =
        settings
            .value(QStringLiteral("%1/PreviewPages").arg(QString::fromLatin1(kSettingsSection)), 0)
            .toInt();
}

void CAppProfile::SaveStdProfileSettings() const {
    QSettings settings(QSettings::NativeFormat, QSettings::UserScope,
                       QString::fromLatin1(kRegistryKey), m_strAppName);
    settings.remove(QString::fromLatin1(kRecentSection));
    settings.beginGroup(QString::fromLatin1(kRecentSection));
    for (int i = 0; i < m_recentFiles.size() && i < m_nMaxMRU; ++i)
        settings.setValue(QStringLiteral("File%1").arg(i + 1), m_recentFiles[i]);
    settings.endGroup();
    if (m_nPreviewPages != 0)
        settings.setValue(
            QStringLiteral("%1/PreviewPages").arg(QString::fromLatin1(kSettingsSection)),
            m_nPreviewPages);
    settings.sync();
}

bool CAppProfile::Unregister() {
    const QString strFile = GetFilePath();
    bool bOk = !QFileInfo::exists(strFile) || QFile::remove(strFile);
    QDir folder = QFileInfo(strFile).dir();
    if (folder.exists() && folder.isEmpty()) bOk = folder.rmdir(folder.absolutePath()) && bOk;
    return bOk;
}

void CAppProfile::AddToRecentFileList(const QString& strPath) {
    const QString strAbsolute = QFileInfo(strPath).absoluteFilePath();
    m_recentFiles.removeAll(strAbsolute);
    m_recentFiles.prepend(strAbsolute);
    while (m_recentFiles.size() > m_nMaxMRU) m_recentFiles.removeLast();
}

void CAppProfile::RemoveFromRecentFileList(int nIndex) {
    if (nIndex >= 0 && nIndex < m_recentFiles.size()) m_recentFiles.removeAt(nIndex);
}
