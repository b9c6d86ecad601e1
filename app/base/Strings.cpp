/*
 * Turns a numeric id into text the user reads, working from fixed English tables built into the
 * program. Lookups go through LoadString, which tries the exact-id table first and then falls back
 * to a short list of id ranges. The other functions cut one newline-separated field out of what it
 * returns, so the newlines inside a text decide what they see. An id found nowhere gives an empty
 * string rather than an error, and that carries through to the field functions. Nothing changes
 * once the table is built on first use, so calls may come in any order.
 */
#include "Strings.h"

#include <QStringList>
#include <unordered_map>

#include "Resource.h"

namespace tellarc {

// A const at namespace scope is private to its own file unless an extern declaration was seen
// first. Strings.h supplies that declaration, so without the include other files could not link to
// these three texts.
const char* const kLegalCopyright = "Copyright (C) 2026 The Tellarc developers";
// The build passes the project's version, so it is written in one place.
const char* const kVersionText = TELLARC_VERSION;
// Comes from a macro of its own rather than being cut from kVersionText, so the two agree only as
// far as the build sets them alike. Both macros must be defined, as quoted text, for this file to
// compile.
const char* const kShortVersionText = TELLARC_SHORT_VERSION;

namespace {

// One run of consecutive ids sharing a text. LoadString takes the first range that holds the id,
// so if two ranges overlapped, their order in kRanges would decide.
struct Range {
    int nFirst;
    // Inclusive: 57631 still gets "Open this document", while 57632 is ID_EDIT_CLEAR, which has
    // its own entry in the table.
    int nLast;
    // Points at a string literal, which lives as long as the program, so nothing has to free it.
    const char* pszText;
};

// Identical prompts over a range of ids are kept once.
const Range kRanges[] = {
    {ID_FILE_MRU_FIRST, ID_FILE_MRU_LAST, "Open this document"},
    {ID_OLE_VERB_FIRST, ID_OLE_VERB_PROMPTED_LAST, "Activate embedded or linked object"},
};

// The map is a local static, made on the first call and kept until the program ends. The reference
// therefore stays valid for callers, and start-up code in another file can already look texts up.
// C++ runs the construction once even if several threads make the first call together.
const std::unordered_map<int, const char*>& Table() {
    // Each id should appear once: the map keeps a single entry per key and drops a repeat without
    // any compile error. Ids are compared as plain numbers, and IDD_ABOUTBOX and
    // IDP_OLE_INIT_FAILED are both 100, so looking up either gives the OLE message. Placeholders
    // such as %1 are stored as written, and LoadString returns them unfilled.
    static const std::unordered_map<int, const char*> table = {
        {IDP_OLE_INIT_FAILED,
         "OLE initialization failed.  Make sure that the OLE libraries are the correct version."},
        {IDR_MAINFRAME, "Tellarc\n\nTellar\n\n\nTellarc.Document\nTellar Document"},
        {AFX_IDS_APP_TITLE, "Tellarc"},
        {AFX_IDS_IDLEMESSAGE, "Ready"},
        {ID_FILE_NEW, "Create a new document\nNew"},
        {ID_FILE_OPEN, "Open an existing document\nOpen"},
        {ID_FILE_CLOSE, "Close the active document\nClose"},
        {ID_FILE_SAVE, "Save the active document\nSave"},
        {ID_FILE_SAVE_AS, "Save the active document with a new name\nSave As"},
        {ID_FILE_PAGE_SETUP, "Change the printing options\nPage Setup"},
        {ID_FILE_PRINT_SETUP, "Change the printer and printing options\nPrint Setup"},
        {ID_FILE_PRINT, "Print the active document\nPrint"},
        {ID_FILE_PRINT_PREVIEW, "Display full pages\nPrint Preview"},
        {ID_EDIT_CLEAR, "Erase the selection\nErase"},
        {ID_EDIT_CLEAR_ALL, "Erase everything\nErase All"},
        {ID_EDIT_COPY, "Copy the selection and put it on the Clipboard\nCopy"},
        {ID_EDIT_CUT, "Cut the selection and put it on the Clipboard\nCut"},
        {ID_EDIT_FIND, "Find the specified text\nFind"},
        {ID_EDIT_PASTE, "Insert Clipboard contents\nPaste"},
        {ID_EDIT_PASTE_LINK, "Insert Clipboard contents and a link to its source\nPaste Link"},
        {ID_EDIT_PASTE_SPECIAL, "Insert Clipboard contents with options\nPaste Special"},
        {ID_EDIT_REPEAT, "Repeat the last action\nRepeat"},
        {ID_EDIT_REPLACE, "Replace specific text with different text\nReplace"},
        {ID_EDIT_SELECT_ALL, "Select the entire document\nSelect All"},
        {ID_EDIT_UNDO, "Undo the last action\nUndo"},
        {ID_VIEW_PAUSE,
         "Stop showing received text; it is kept and shown when you resume\nPause Output"},
        {ID_VIEW_CAPTURE,
         "Keep everything received in a text file as it arrives\nCapture Received Text"},
        {ID_VIEW_CAPTURE_FOLDER,
         "Show the folder where received text is kept\nOpen Capture Folder"},
        {ID_VIEW_FONT, "Choose the font that text without a font of its own is shown in\nFont"},
        {ID_VIEW_WORD_WRAP,
         "Wrap long lines at the window's edge, or keep each on one line\nWord Wrap"},
        {ID_VIEW_ZOOM_IN, "Show the text larger; saving and printing are not affected\nZoom In"},
        {ID_VIEW_ZOOM_OUT, "Show the text smaller; saving and printing are not affected\nZoom Out"},
        {ID_VIEW_ZOOM_RESET, "Show the text at its own size\nReset Zoom"},
        {ID_VIEW_HIGHLIGHT,
         "Mark received lines that match a regular expression with colours\nHighlight Rules"},
        {ID_VIEW_HISTORY,
         "Show everything this channel received, with search and filter, in a window of its "
         "own\nHistory"},
        {ID_VIEW_SHOW_IN_HISTORY,
         "Show the received line the caret is on in the History, where the capture keeps "
         "everything\nShow Line in History"},
        {ID_EDIT_REDO, "Redo the previously undone action\nRedo"},
        {ID_WINDOW_SPLIT, "Split the active window into panes\nSplit"},
        {ID_APP_ABOUT, "Display program information, version number and copyright\nAbout"},
        {ID_APP_EXIT, "Quit the application; prompts to save documents\nExit"},
        {ID_NEXT_PANE, "Switch to the next window pane\nNext Pane"},
        {ID_PREV_PANE, "Switch back to the previous window pane\nPrevious Pane"},
        {ID_OLE_INSERT_NEW, "Insert new embedded object\nNew Object"},
        {ID_OLE_EDIT_LINKS, "Edit linked objects\nEdit Links"},
        {ID_OLE_EDIT_CONVERT, "Convert object to different type\nConvert Object"},
        {ID_INDICATOR_EXT, "EXT"},
        {ID_INDICATOR_CAPS, "CAP"},
        {ID_INDICATOR_NUM, "NUM"},
        {ID_INDICATOR_SCRL, "SCRL"},
        {ID_INDICATOR_OVR, "OVR"},
        {ID_INDICATOR_REC, "REC"},
        {ID_VIEW_TOOLBAR, "Show or hide the toolbar\nToggle ToolBar"},
        {ID_VIEW_STATUS_BAR, "Show or hide the status bar\nToggle StatusBar"},
        {AFX_IDS_SCSIZE, "Change the window size"},
        {AFX_IDS_SCMOVE, "Change the window position"},
        {AFX_IDS_SCMINIMIZE, "Reduce the window to an icon"},
        {AFX_IDS_SCMAXIMIZE, "Enlarge the window to full size"},
        {AFX_IDS_SCNEXTWINDOW, "Switch to the next document window"},
        {AFX_IDS_SCPREVWINDOW, "Switch to the previous document window"},
        {AFX_IDS_SCCLOSE, "Close the active window and prompts to save the documents"},
        {AFX_IDS_SCRESTORE, "Restore the window to normal size"},
        {AFX_IDS_SCTASKLIST, "Activate Task List"},
        {AFX_IDS_PREVIEW_CLOSE, "Close print preview mode\nCancel Preview"},
        // The platform's own texts used by its dialogs and messages.
        {AFX_IDS_ALLFILTER, "All Files (*.*)"},
        {AFX_IDS_UNTITLED, "Untitled"},
        {AFX_IDP_FAILED_TO_OPEN_DOC, "Failed to open document."},
        {AFX_IDP_FAILED_TO_SAVE_DOC, "Failed to save document."},
        {AFX_IDP_ASK_TO_SAVE, "Save changes to %1?"},
        {AFX_IDP_FAILED_TO_CREATE_DOC, "Failed to create empty document."},
        {AFX_IDP_COMMAND_FAILURE, "Command failed."},
        {AFX_IDP_FAILED_MEMORY_ALLOC, "Out of memory."},
        {AFX_IDP_UNREG_DONE,
         "System registry entries have been removed and the INI file (if any) was deleted."},
        {AFX_IDP_FAILED_TO_START_PRINT, "Could not start print job."},
        {AFX_IDS_NOT_FOUND, "Cannot find the string '%1'."},
        {AFX_IDS_BAD_PICTURE,
         "Cannot insert the picture '%1': the file cannot be read as a picture."},
        {AFX_IDS_RECOVERY_KEPT,
         "Tellarc was ended before unsaved text could be saved. The text was kept in:\n%1\n"
         "Open it with File > Open to get it back."},
        {AFX_IDS_CHANNEL_LOST, "Channel %1 lost; reattaching..."},
        {AFX_IDS_CHANNEL_REGAINED, "Channel %1 attached again"},
        {AFX_IDS_CHANNEL_WAITING,
         "Waiting for the channel %1: another program is attaching to it."},
        {AFX_IDS_READ_NO_MEMORY,
         "Out of memory while reading channel %1: the text waits in the channel; retrying..."},
        {AFX_IDS_PAUSED, "Paused: %1 lines held"},
        {AFX_IDS_SAVED_WITHOUT_HELD,
         "Saved %1 without the %2 lines held while paused: they are not shown yet, so they "
         "are not in the file."},
        {AFX_IDS_OPENED_IN_HISTORY,
         "%1 is opened in a History window, read-only: it is larger than %2 or has a line "
         "longer than %3, more than a document shows at once. The whole file is there, with "
         "search and filter; Send to Document copies lines into the document."},
        {AFX_IDS_HISTORY_READ_ONLY, "Read-only: larger than a document shows at once"},
        {AFX_IDS_SEND_REFUSED,
         "Not sent: the lines would take the document past its limit, or it cannot be changed "
         "now (a file is loading or it is read-only). Select fewer lines, or try again."},
        {AFX_IDS_HISTORY_LINE_GONE,
         "That line is no longer in the capture files the History shows: older files are "
         "removed to keep the capture under its total."},
        {AFX_IDS_NOT_RECEIVED_LINE,
         "The caret is not on a line received while the capture was on, so the History "
         "cannot show it."},
        {AFX_IDS_NOT_FOLLOWING, "Not following: %1 new lines"},
        {AFX_IDS_LINES_SKIPPED, "%1 lines skipped: in the History"},
        {AFX_IDS_CAPTURE_STOPPED, "Capture stopped: %1"},
        {AFX_IDS_CAPTURE_FOLDER, "Cannot open the capture folder %1: %2"},
        {AFX_IDS_REGEX_TOO_COMPLEX,
         "The regular expression is too complex to search with: %1\n"
         "A repeat inside a repeat, such as (a+)+, is the usual cause."},
        {AFX_IDS_HIGHLIGHT_TOO_COMPLEX,
         "Highlight all stopped: the regular expression is too complex to search with: %1"},
        {AFX_IDS_RULE_TURNED_OFF,
         "Highlight rule turned off for this session: the regular expression is too complex to "
         "search with: %1"},
        {AFX_IDS_RULE_WAS_TURNED_OFF,
         "Turned off for this session: the expression was too complex to search a received line "
         "with. Change it (a repeat inside a repeat, such as (a+)+, is the usual cause) to use it "
         "again."},
        {AFX_IDS_SEARCHING, "Searching for %1..."},
        {AFX_IDS_NOT_REGULAR_FILE, "%1 is not a regular file."},
        {AFX_IDS_TEXT_LEFT_OUT,
         "%1 holds more text than a document can take: its last %2 characters were left out."},
        {AFX_IDS_NO_PRINTER,
         "No printers are installed. Add a printer to the print system, then try again."},
    };
    return table;
}

}  // namespace

// Returns the whole text with its newlines, which is what a message of several lines needs; the
// prompt functions would cut it. A new QString is made from the UTF-8 literal on each call, so the
// caller may change the result without touching the table.
QString LoadString(int nId) {
    const auto& table = Table();
    if (auto it = table.find(nId); it != table.end()) return QString::fromUtf8(it->second);
    // Reached only when the table has no entry, so an id inside a range can be given a text of its
    // own by adding it to the table. Example: 57873 is not in the table but lies within 57872 to
    // 57875 and gets the verb prompt; 57876 matches neither range and comes out empty.
    for (const Range& range : kRanges)
        if (nId >= range.nFirst && nId <= range.nLast) return QString::fromUtf8(range.pszText);
    return {};
}

// Field 0 is the whole text when there is no newline, so "Ready" comes back complete, while
// ID_FILE_NEW gives "Create a new document".
QString StatusPrompt(int nCommandId) {
    return LoadString(nCommandId).section(QLatin1Char('\n'), 0, 0);
}

// Field 1 is empty when the text has no newline: ID_INDICATOR_CAPS, with just "CAP", has no tool
// tip. It also ends at a second newline, so anything after that would not be shown.
QString ToolTipPrompt(int nCommandId) {
    return LoadString(nCommandId).section(QLatin1Char('\n'), 1, 1);
}

// Splitting keeps empty fields, so the doubled newlines in the IDR_MAINFRAME text hold places and
// must not be tidied away. Its fields are 0 "Tellarc", 2 "Tellar", 5 "Tellarc.Document" and 6
// "Tellar Document", with 1, 3 and 4 empty. Because value() is used rather than an index, a field
// number below 0 or above 6 gives an empty string instead of failing.
QString DocString(int nField) {
    return LoadString(IDR_MAINFRAME).split(QLatin1Char('\n')).value(nField);
}

}  // namespace tellarc
