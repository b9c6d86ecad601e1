/*
 * Builds the document, the window and the view in the order they depend on each other, and takes
 * the window down before the document it was given a pointer to. Create has to succeed before
 * Show, Document or Chars is called, since they use the pointers it sets.
 */
#include "bench_viewer.h"

#include <QCoreApplication>
#include <QString>
#include <QTextDocument>
#include <cstdio>

#include "MainFrm.h"
#include "MsgBox.h"
#include "Tellarc.h"
#include "TellarcDoc.h"
#include "TellarcView.h"

namespace benchsupport {

Viewer::Viewer() = default;

// The window before the document it shows.
Viewer::~Viewer() {
    pFrame.reset();
    pDoc.reset();
}

bool Viewer::Create(CTellarcApp& app, const std::string& strName) {
    strChannel = strName;
    pDoc = std::make_unique<CTellarcDoc>();
    pFrame = std::make_unique<CMainFrame>(app.GetProfile(), pDoc.get(), strChannel);
    if (pFrame->OnCreate() != 0) return false;
    pView = pFrame->GetOutputView();
    pDoc->OnNewDocument();
    pView->OnInitialUpdate();
    return true;
}

void Viewer::Show() {
    pFrame->resize(1000, 700);
    pFrame->show();
    // Handling events can post new ones, so the queue is run several times.
    for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
}

QTextDocument* Viewer::Document() const {
    return pDoc->GetTextDocument();
}

long long Viewer::Chars() const {
    // Qt counts a closing paragraph separator even in an empty document, which would otherwise
    // show as 1.
    return Document()->characterCount() - 1;
}

void PrintMessageBoxes() {
    tellarc::SetMessageBoxPresenter([](const QString& strText, unsigned) {
        std::fprintf(stderr, "message box: %s\n", qPrintable(strText));
        return tellarc::IDOK;
    });
}

}  // namespace benchsupport
