/*
 * Holds the user's settings in memory between runs: the recent file list, the preview page count
 * and the capture switch with its two size limits. LoadStdProfileSettings reads them from a
 * QSettings store and SaveStdProfileSettings writes them back. Both, like GetFilePath, open the
 * store by the same organisation key and application name, so a change to one must be made in all
 * three. The list limit given to the load is kept and also bounds later additions and saves.
 */
#include "AppProfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <algorithm>
#include <limits>

#include "CaptureFile.h"

// NativeFormat is an INI file named Tellarc.conf on this system, and the
// per-user registry where that is the native store.
namespace {
const char* const kRecentSection = "Recent File List";
const char* const kSettingsSection = "Settings";
const char* const kCaptureSection = "Capture";
}  // namespace

CAppProfile::CAppProfile(const QString& strAppName)
    : m_strAppName(strAppName),
      m_nCaptureFileLimit(tellarc::CCaptureFile::kDefaultFileLimit),
      m_nCaptureTotalLimit(tellarc::CCaptureFile::kDefaultTotalLimit) {}

// Reads a size such as "64M": the suffix sets nUnit to 1048576, the remaining "64" is parsed, and
// the result is 67108864. K, M and G work in either case; no suffix means bytes. Empty,
// non-numeric, zero, negative or too large input gives -1.
qint64 CAppProfile::ParseSize(const QString& strValue) {
    QString strNumber = strValue.trimmed();
    qint64 nUnit = 1;
    if (!strNumber.isEmpty()) {
        switch (strNumber.back().toUpper().unicode()) {
            case 'K':
                nUnit = qint64(1) << 10;
                break;
            case 'M':
                nUnit = qint64(1) << 20;
                break;
            case 'G':
                nUnit = qint64(1) << 30;
                break;
            default:
                break;
        }
        // Only a recognised suffix is cut off, so "12X" keeps its X and fails in toLongLong.
        if (nUnit != 1) strNumber.chop(1);
    }
    bool bOk = false;
    const qint64 nValue = strNumber.trimmed().toLongLong(&bOk);
    // Dividing the maximum by the unit tests the product before it is formed, as signed overflow
    // is undefined. With G the largest accepted number is 8589934591.
    if (!bOk || nValue <= 0 || nValue > std::numeric_limits<qint64>::max() / nUnit) return -1;
    return nValue * nUnit;
}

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
        // Gaps and repeats are skipped, so File1 and File3 alone load as entries 0 and 1.
        if (!strPath.isEmpty() && !m_recentFiles.contains(strPath)) m_recentFiles << strPath;
    }
    settings.endGroup();
    m_nPreviewPages =
        settings
            .value(QStringLiteral("%1/PreviewPages").arg(QString::fromLatin1(kSettingsSection)), 0)
            .toInt();
    settings.beginGroup(QString::fromLatin1(kCaptureSection));
    m_bCaptureEnabled = settings.value(QStringLiteral("Enabled"), true).toBool();
    const qint64 nFile = ParseSize(settings.value(QStringLiteral("FileLimit")).toString());
    m_nCaptureFileLimit = nFile > 0 ? std::max(nFile, kMinCaptureFileLimit)
                                    : tellarc::CCaptureFile::kDefaultFileLimit;
    const qint64 nTotal = ParseSize(settings.value(QStringLiteral("TotalLimit")).toString());
    // The total is never below the limit for one file: a file limit of 8M with a TotalLimit of 4M
    // gives a total of 8M.
    m_nCaptureTotalLimit = std::max(nTotal > 0 ? nTotal : tellarc::CCaptureFile::kDefaultTotalLimit,
                                    m_nCaptureFileLimit);
    settings.endGroup();
}

void CAppProfile::SaveStdProfileSettings() const {
    QSettings settings(QSettings::NativeFormat, QSettings::UserScope,
                       QString::fromLatin1(kRegistryKey), m_strAppName);
    // Without this, a list that has become shorter would leave old entries behind.
    settings.remove(QString::fromLatin1(kRecentSection));
    settings.beginGroup(QString::fromLatin1(kRecentSection));
    for (int i = 0; i < m_recentFiles.size() && i < m_nMaxMRU; ++i)
        settings.setValue(QStringLiteral("File%1").arg(i + 1), m_recentFiles[i]);
    settings.endGroup();
    if (m_nPreviewPages != 0)
        settings.setValue(
            QStringLiteral("%1/PreviewPages").arg(QString::fromLatin1(kSettingsSection)),
            m_nPreviewPages);
    settings.beginGroup(QString::fromLatin1(kCaptureSection));
    settings.setValue(QStringLiteral("Enabled"), m_bCaptureEnabled);
    // Both limits are written as plain byte counts, which ParseSize reads back with a unit of 1.
    settings.setValue(QStringLiteral("FileLimit"), m_nCaptureFileLimit);
    settings.setValue(QStringLiteral("TotalLimit"), m_nCaptureTotalLimit);
    settings.endGroup();
    settings.sync();
}

// A settings file that does not exist counts as removed. The folder goes only when nothing else is
// in it, and either removal failing gives false.
bool CAppProfile::Unregister() {
    const QString strFile = GetFilePath();
    bool bOk = !QFileInfo::exists(strFile) || QFile::remove(strFile);
    QDir folder = QFileInfo(strFile).dir();
    if (folder.exists() && folder.isEmpty()) bOk = folder.rmdir(folder.absolutePath()) && bOk;
    return bOk;
}

// Comparing absolute paths keeps a file from being listed twice when it is named relatively;
// adding it again moves it to the front.
void CAppProfile::AddToRecentFileList(const QString& strPath) {
    const QString strAbsolute = QFileInfo(strPath).absoluteFilePath();
    m_recentFiles.removeAll(strAbsolute);
    m_recentFiles.prepend(strAbsolute);
    while (m_recentFiles.size() > m_nMaxMRU) m_recentFiles.removeLast();
}

void CAppProfile::RemoveFromRecentFileList(int nIndex) {
    if (nIndex >= 0 && nIndex < m_recentFiles.size()) m_recentFiles.removeAt(nIndex);
}
