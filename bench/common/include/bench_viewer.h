// The viewer as its benchmarks see it: a main window in the benchmark's own
// process, with a new document, on a channel of its own.
#pragma once

#include <memory>
#include <string>

class CMainFrame;
class CTellarcApp;
class CTellarcDoc;
class CTellarcView;
class QTextDocument;

namespace benchsupport {

struct Viewer {
    std::string strChannel;
    std::unique_ptr<CTellarcDoc> pDoc;
    std::unique_ptr<CMainFrame> pFrame;
    CTellarcView* pView = nullptr;

    Viewer();
    ~Viewer();
    Viewer(const Viewer&) = delete;
    Viewer& operator=(const Viewer&) = delete;

    // The window, made but not shown yet, so that the caller can still
    // change it as a user's settings would. False when it could not be made.
    bool Create(CTellarcApp& app, const std::string& strName);
    // Shown at 1000x700, as on a screen, with the events that follow done.
    void Show();

    QTextDocument* Document() const;
    long long Chars() const;
};

// Message boxes would wait for a click nobody gives: their text goes to
// standard error and they answer OK.
void PrintMessageBoxes();

}  // namespace benchsupport
