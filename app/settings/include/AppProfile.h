// The per-user settings: the recent-file list, the print-preview page count,
// the capture of received text, the view's look and the highlight rules, in
// an INI file under "Local AppWizard-Generated Applications".
#pragma once

#include <QFont>
#include <QString>
#include <QStringList>

#include "HighlightRule.h"

class CAppProfile {
public:
    static constexpr const char* kRegistryKey = "Local AppWizard-Generated Applications";

    explicit CAppProfile(const QString& strAppName = QStringLiteral("Tellarc"));

    void LoadStdProfileSettings(int nMaxMRU);
    // Empties and rewrites the recent-file section; "PreviewPages" only when
    // set; the [Capture], [View], [Highlight] and [History] groups always, so that their
    // keys can be found and edited.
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

    // [View] Font (QFont::toString(); "family,size" is enough), WordWrap and
    // Zoom. Font is written only once chosen, so that until then the
    // desktop's fixed-width font is followed as it changes.
    QFont GetViewFont() const { return m_bViewFontChosen ? m_viewFont : DefaultViewFont(); }
    void SetViewFont(const QFont& font);
    bool IsWordWrap() const { return m_bWordWrap; }
    void SetWordWrap(bool bWrap) { m_bWordWrap = bWrap; }
    int GetZoomStep() const { return m_nZoomStep; }
    // Kept within kMinZoomStep..kMaxZoomStep.
    void SetZoomStep(int nStep);
    // Each step shows text kZoomFactor times larger than the step below it.
    static constexpr int kMinZoomStep = -5;
    static constexpr int kMaxZoomStep = 15;
    static constexpr double kZoomFactor = 1.1;
    // The desktop's fixed-width font, so that received text lines up in
    // columns, at kMinDefaultPoints at least.
    static QFont DefaultViewFont();
    // Where the program keeps what it writes as it runs (captures, recovery
    // files): $XDG_STATE_HOME/tellarc, or ~/.local/state/tellarc.
    static QString StateFolder();
    static constexpr double kMinDefaultPoints = 10.0;
    // font as shown at a zoom step.
    static QFont ZoomedFont(const QFont& font, int nStep);

    // [Highlight] Count, then PatternN, TextN and BackgroundN for N = 1..Count;
    // colours as #rrggbb, empty for none. An empty pattern is left out; an
    // invalid one is kept, so that the dialog shows it and it can be fixed.
    const HighlightRules& GetHighlightRules() const { return m_highlightRules; }
    void SetHighlightRules(const HighlightRules& rules) { m_highlightRules = rules; }
    // The most rules read, against a hand-edited count.
    static constexpr int kMaxHighlightRules = 1000;

    // [History] OpenThreshold (bytes, with K, M or G as the capture limits):
    // File > Open shows a plain-text file larger than this in a History
    // window instead of the document; CaptureFiles: how many of the newest
    // capture files View > History shows. A value that makes no sense is
    // the default.
    qint64 GetHistoryOpenThreshold() const { return m_nHistoryOpenThreshold; }
    void SetHistoryOpenThreshold(qint64 nBytes) { m_nHistoryOpenThreshold = nBytes; }
    int GetHistoryCaptureFiles() const { return m_nHistoryCaptureFiles; }
    void SetHistoryCaptureFiles(int nFiles) { m_nHistoryCaptureFiles = nFiles; }
    static constexpr qint64 kDefaultHistoryOpenThreshold = qint64(32) << 20;
    // 16 files of the capture's default 64 MiB are its default total, 1 GiB.
    static constexpr int kDefaultHistoryCaptureFiles = 16;
    static constexpr int kMaxHistoryCaptureFiles = 100000;

    // Write one group now, so that a choice outlives a run that is killed.
    void SaveViewSettings() const;
    void SaveHighlightRules() const;

    QString GetFilePath() const;

private:
    QString m_strAppName;
    int m_nMaxMRU = 4;
    QStringList m_recentFiles;
    int m_nPreviewPages = 0;
    bool m_bCaptureEnabled = true;
    qint64 m_nCaptureFileLimit;
    qint64 m_nCaptureTotalLimit;
    QFont m_viewFont;
    bool m_bViewFontChosen = false;
    bool m_bWordWrap = true;
    int m_nZoomStep = 0;
    HighlightRules m_highlightRules;
    qint64 m_nHistoryOpenThreshold = kDefaultHistoryOpenThreshold;
    int m_nHistoryCaptureFiles = kDefaultHistoryCaptureFiles;
};
