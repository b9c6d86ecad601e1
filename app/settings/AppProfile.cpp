/*
 * Keeps the user's settings in memory and moves them between the fields and a QSettings store.
 * Loading reads every group and turns missing or senseless values into defaults or values within
 * bounds, so most getters simply return a field. Setters change memory only; a save method has to
 * follow before the store sees the change. The view and highlight groups can be saved alone,
 * through the same helpers that the full save uses. Each load or save opens its own QSettings
 * object with the same organisation and application name, so all of them reach one store.
 */
#include "AppProfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QSettings>
#include <algorithm>
#include <cmath>
#include <limits>

#include "CaptureFile.h"

// NativeFormat is an INI file named Tellarc.conf on this system, and the
// per-user registry where that is the native store.
namespace {
const char* const kRecentSection = "Recent File List";
const char* const kSettingsSection = "Settings";
const char* const kCaptureSection = "Capture";
const char* const kViewSection = "View";
const char* const kHighlightSection = "Highlight";
const char* const kHistorySection = "History";

// A value with a comma that was written by hand without quotes comes back
// as a list; it was meant as one string.
QString StringValue(const QSettings& settings, const QString& strKey) {
    // An unquoted Font=Monospace,12 arrives as the list "Monospace", "12" and is joined to
    // "Monospace,12" again; toString() on such a list would give an empty string.
    const QVariant value = settings.value(strKey);
    if (value.typeId() == QMetaType::QStringList) return value.toStringList().join(u',');
    return value.toString();
}

// Empty, "none" or anything that names no colour: none.
QColor ColorValue(const QString& strValue) {
    const QString strName = strValue.trimmed();
    if (strName.isEmpty() || strName.compare(QLatin1String("none"), Qt::CaseInsensitive) == 0)
        return {};
    QColor color = QColor::fromString(strName);
    if (color.isValid()) color.setAlpha(255);  // the file has no alpha to keep
    return color;
}

QString ColorName(const QColor& color) {
    // An invalid colour becomes an empty string, which ColorValue reads back as none.
    return color.isValid() ? color.name(QColor::HexRgb) : QString();
}

void WriteViewGroup(QSettings& settings, bool bFontChosen, const QFont& font, bool bWrap,
                    int nZoom) {
    settings.beginGroup(QString::fromLatin1(kViewSection));
    if (bFontChosen)
        settings.setValue(QStringLiteral("Font"), font.toString());
    else
        settings.remove(QStringLiteral("Font"));
    settings.setValue(QStringLiteral("WordWrap"), bWrap);
    settings.setValue(QStringLiteral("Zoom"), nZoom);
    settings.endGroup();
}

// The whole group is rewritten, so that a removed rule leaves no keys behind.
void WriteHighlightGroup(QSettings& settings, const HighlightRules& rules) {
    settings.remove(QString::fromLatin1(kHighlightSection));
    settings.beginGroup(QString::fromLatin1(kHighlightSection));
    settings.setValue(QStringLiteral("Count"), static_cast<int>(rules.size()));
    for (size_t i = 0; i < rules.size(); ++i) {
        // Keys count from 1 while the vector counts from 0; the loading loop relies on the same
        // numbering.
        const QString strN = QString::number(i + 1);
        settings.setValue(QStringLiteral("Pattern") + strN, rules[i].strPattern);
        settings.setValue(QStringLiteral("Text") + strN, ColorName(rules[i].text));
        settings.setValue(QStringLiteral("Background") + strN, ColorName(rules[i].background));
    }
    settings.endGroup();
}
}  // namespace

// The two capture limits start from the capture file's own defaults, so the object is usable
// before anything is loaded.
CAppProfile::CAppProfile(const QString& strAppName)
    : m_strAppName(strAppName),
      m_nCaptureFileLimit(tellarc::CCaptureFile::kDefaultFileLimit),
      m_nCaptureTotalLimit(tellarc::CCaptureFile::kDefaultTotalLimit) {}

// Reads an optional unit letter from the end, then the rest as a whole number. For "64M" the unit
// is 1 << 20, the letter is cut off and 64 * 1048576 = 67108864 comes back. Lower case and spaces
// before the letter are accepted. Zero, negative numbers, fractions and empty text give -1, which
// callers take as "use the default".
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
        // Only a known letter is cut off. In "64X" the X stays, so the number fails to parse and
        // the result is -1.
        if (nUnit != 1) strNumber.chop(1);
    }
    bool bOk = false;
    const qint64 nValue = strNumber.trimmed().toLongLong(&bOk);
    // The bound is divided rather than the value multiplied, because the product itself could
    // overflow. With G the largest number accepted is 8589934591; one more would be 2^63 bytes.
    if (!bOk || nValue <= 0 || nValue > std::numeric_limits<qint64>::max() / nUnit) return -1;
    return nValue * nUnit;
}

QString CAppProfile::GetFilePath() const {
    // The object is made only to ask where the store lies; nothing is set through it.
    QSettings settings(QSettings::NativeFormat, QSettings::UserScope,
                       QString::fromLatin1(kRegistryKey), m_strAppName);
    return settings.fileName();
}

// Replaces the stored fields with what the store holds, so unsaved changes are lost. nMaxMRU is
// kept, because adding to the recent list and saving it both cut the list to that length.
void CAppProfile::LoadStdProfileSettings(int nMaxMRU) {
    m_nMaxMRU = nMaxMRU;
    QSettings settings(QSettings::NativeFormat, QSettings::UserScope,
                       QString::fromLatin1(kRegistryKey), m_strAppName);
    m_recentFiles.clear();
    settings.beginGroup(QString::fromLatin1(kRecentSection));
    for (int i = 1; i <= nMaxMRU; ++i) {
        const QString strPath = settings.value(QStringLiteral("File%1").arg(i)).toString();
        // Gaps and repeats are dropped while the order stays: File1=a, File2 empty, File3=a,
        // File4=b loads as a, b.
        if (!strPath.isEmpty() && !m_recentFiles.contains(strPath)) m_recentFiles << strPath;
    }
    settings.endGroup();
    m_nPreviewPages =
        settings
            .value(QStringLiteral("%1/PreviewPages").arg(QString::fromLatin1(kSettingsSection)), 0)
            .toInt();
    settings.beginGroup(QString::fromLatin1(kCaptureSection));
    m_bCaptureEnabled = settings.value(QStringLiteral("Enabled"), true).toBool();
    // A missing key reads as an empty string, for which ParseSize gives -1 and so the default
    // applies. A valid but small value is raised instead: "1K" becomes 65536.
    const qint64 nFile = ParseSize(settings.value(QStringLiteral("FileLimit")).toString());
    m_nCaptureFileLimit = nFile > 0 ? std::max(nFile, kMinCaptureFileLimit)
                                    : tellarc::CCaptureFile::kDefaultFileLimit;
    const qint64 nTotal = ParseSize(settings.value(QStringLiteral("TotalLimit")).toString());
    // Needs the file limit settled just above, since the total is never less than one file:
    // FileLimit=2G with TotalLimit=1G gives a total of 2 GiB.
    m_nCaptureTotalLimit = std::max(nTotal > 0 ? nTotal : tellarc::CCaptureFile::kDefaultTotalLimit,
                                    m_nCaptureFileLimit);
    settings.endGroup();

    settings.beginGroup(QString::fromLatin1(kViewSection));
    QFont font;
    const QString strFont = StringValue(settings, QStringLiteral("Font"));
    // Text that cannot be parsed as a font counts as not chosen, and GetViewFont() then falls back
    // to the default. The local font is dropped in that case.
    m_bViewFontChosen = !strFont.isEmpty() && font.fromString(strFont);
    m_viewFont = m_bViewFontChosen ? font : QFont();
    m_bWordWrap = settings.value(QStringLiteral("WordWrap"), true).toBool();
    // Goes through the setter so that a number edited by hand is clamped too.
    SetZoomStep(settings.value(QStringLiteral("Zoom"), 0).toInt());
    settings.endGroup();

    settings.beginGroup(QString::fromLatin1(kHistorySection));
    const qint64 nThreshold = ParseSize(settings.value(QStringLiteral("OpenThreshold")).toString());
    m_nHistoryOpenThreshold = nThreshold > 0 ? nThreshold : kDefaultHistoryOpenThreshold;
    bool bFilesOk = false;
    const int nFiles = settings.value(QStringLiteral("CaptureFiles")).toInt(&bFilesOk);
    // Zero, negative or unreadable counts give the default, while a count that is too large is cut
    // to the maximum.
    m_nHistoryCaptureFiles = bFilesOk && nFiles > 0 ? std::min(nFiles, kMaxHistoryCaptureFiles)
                                                    : kDefaultHistoryCaptureFiles;
    settings.endGroup();

    settings.beginGroup(QString::fromLatin1(kHighlightSection));
    m_highlightRules.clear();
    // Only the upper end needs a bound: an unreadable count is 0, and with a negative one the loop
    // does not run.
    const int nCount =
        std::min(settings.value(QStringLiteral("Count"), 0).toInt(), kMaxHighlightRules);
    for (int i = 1; i <= nCount; ++i) {
        const QString strN = QString::number(i);
        HighlightRule rule{StringValue(settings, QStringLiteral("Pattern") + strN),
                           ColorValue(StringValue(settings, QStringLiteral("Text") + strN)),
                           ColorValue(StringValue(settings, QStringLiteral("Background") + strN))};
        // A skipped rule leaves no gap. If Pattern2 is empty, rule 3 becomes the second one and is
        // numbered 2 at the next save.
        if (!rule.strPattern.isEmpty()) m_highlightRules.push_back(rule);
    }
    settings.endGroup();
}

void CAppProfile::SetViewFont(const QFont& font) {
    m_viewFont = font;
    m_bViewFontChosen = true;
}

void CAppProfile::SetZoomStep(int nStep) {
    m_nZoomStep = std::clamp(nStep, kMinZoomStep, kMaxZoomStep);
}

QFont CAppProfile::DefaultViewFont() {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // Without a desktop the toolkit reports the size of proportional text,
    // 9 pt, at which fixed-width letters read smaller than the menus.
    if (font.pointSizeF() < kMinDefaultPoints) font.setPointSizeF(kMinDefaultPoints);
    return font;
}

// Scales from the font passed in, so callers should hand over the unzoomed font; feeding a result
// back in would add up the steps. A 10 pt font at step 2 is shown at 10 * 1.1 * 1.1 = 12.1 pt.
QFont CAppProfile::ZoomedFont(const QFont& font, int nStep) {
    QFont zoomed = font;
    const double dScale = std::pow(kZoomFactor, std::clamp(nStep, kMinZoomStep, kMaxZoomStep));
    // A font has either a point size or a pixel size, and the other one reads as -1. Pixel sizes
    // are whole numbers, so 12 px at step 1 is 13.2, rounded to 13; the floor of 1 keeps the size
    // valid.
    if (font.pointSizeF() > 0)
        zoomed.setPointSizeF(font.pointSizeF() * dScale);
    else if (font.pixelSize() > 0)
        zoomed.setPixelSize(std::max(1, static_cast<int>(std::lround(font.pixelSize() * dScale))));
    return zoomed;
}

void CAppProfile::SaveViewSettings() const {
    // The changes are written out at the latest when this object is destroyed on return.
    QSettings settings(QSettings::NativeFormat, QSettings::UserScope,
                       QString::fromLatin1(kRegistryKey), m_strAppName);
    WriteViewGroup(settings, m_bViewFontChosen, m_viewFont, m_bWordWrap, m_nZoomStep);
}

void CAppProfile::SaveHighlightRules() const {
    QSettings settings(QSettings::NativeFormat, QSettings::UserScope,
                       QString::fromLatin1(kRegistryKey), m_strAppName);
    WriteHighlightGroup(settings, m_highlightRules);
}

void CAppProfile::SaveStdProfileSettings() const {
    QSettings settings(QSettings::NativeFormat, QSettings::UserScope,
                       QString::fromLatin1(kRegistryKey), m_strAppName);
    // Cleared first, because a list shorter than the stored one would otherwise leave old FileN
    // keys to be loaded again.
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
    // Limits go out as plain byte counts: a FileLimit typed as 64M is 67108864 after a save, which
    // ParseSize reads as the same size.
    settings.setValue(QStringLiteral("FileLimit"), m_nCaptureFileLimit);
    settings.setValue(QStringLiteral("TotalLimit"), m_nCaptureTotalLimit);
    settings.endGroup();
    WriteViewGroup(settings, m_bViewFontChosen, m_viewFont, m_bWordWrap, m_nZoomStep);
    WriteHighlightGroup(settings, m_highlightRules);
    settings.beginGroup(QString::fromLatin1(kHistorySection));
    settings.setValue(QStringLiteral("OpenThreshold"), m_nHistoryOpenThreshold);
    settings.setValue(QStringLiteral("CaptureFiles"), m_nHistoryCaptureFiles);
    settings.endGroup();
    settings.sync();
}

// A file that does not exist counts as removed, so a second call succeeds as well.
bool CAppProfile::Unregister() {
    const QString strFile = GetFilePath();
    bool bOk = !QFileInfo::exists(strFile) || QFile::remove(strFile);
    QDir folder = QFileInfo(strFile).dir();
    // The folder can be shared with other programs' settings, so it goes only when empty. A failed
    // removal of the file or of the folder makes the result false.
    if (folder.exists() && folder.isEmpty()) bOk = folder.rmdir(folder.absolutePath()) && bOk;
    return bOk;
}

void CAppProfile::AddToRecentFileList(const QString& strPath) {
    // Made absolute so that a relative and a full spelling of one path become the same entry.
    // Removing that entry before the prepend moves a known file to the front instead of listing it
    // twice.
    const QString strAbsolute = QFileInfo(strPath).absoluteFilePath();
    m_recentFiles.removeAll(strAbsolute);
    m_recentFiles.prepend(strAbsolute);
    while (m_recentFiles.size() > m_nMaxMRU) m_recentFiles.removeLast();
}

void CAppProfile::RemoveFromRecentFileList(int nIndex) {
    // An index outside the list is ignored.
    if (nIndex >= 0 && nIndex < m_recentFiles.size()) m_recentFiles.removeAt(nIndex);
}

// Only forms the path; the folder is not created here.
QString CAppProfile::StateFolder() {
    QString strBase = QString::fromLocal8Bit(qgetenv("XDG_STATE_HOME"));
    // The base directory rules ignore a relative path.
    if (strBase.isEmpty() || QDir::isRelativePath(strBase))
        strBase = QDir::homePath() + QStringLiteral("/.local/state");
    return strBase + QStringLiteral("/tellarc");
}
