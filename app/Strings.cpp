/*
 * Turns numeric string ids into the texts the user sees. LoadString looks in a hash table first,
 * then in a short list of id ranges, and the other lookup functions cut its result at line breaks.
 * The position of each \n inside an entry is therefore part of its meaning and must be kept when a
 * text is edited. The tables are constant UTF-8 literals, and a lookup builds its QString from
 * them anew.
 */
#include "Strings.h"

#include <QStringList>
#include <unordered_map>

#include "Resource.h"

namespace tellarc {

const char* const kLegalCopyright = "Copyright (C) 2026 The Tellarc developers";
const char* const kVersionText = "1.0.0.1";

namespace {

// Both ends are inclusive: 57616 to 57631 covers 16 ids.
struct Range {
    int nFirst;
    int nLast;
    const char* pszText;
};

// Identical prompts over a range of ids are kept once.
const Range kRanges[] = {
    {57616, 57631, "Open this document"},
    {57872, 57875, "Activate embedded or linked object"},
};

// Built on the first call and then kept, so a lookup made while other static objects are being
// initialized still finds it ready. Keys must be unique: when an initializer list repeats a key,
// one entry is silently dropped.
const std::unordered_map<int, const char*>& Table() {
    static const std::unordered_map<int, const char*> table = {
        {100, "OLE initialization failed.  Make sure that the OLE libraries are the correct version."},
        {128, "Tellarc\n\nTellar\n\n\nTellarc.Document\nTellar Document"},
        {57344, "Tellarc"},
        {57345, "Ready"},
        {57600, "Create a new document\nNew"},
        {57601, "Open an existing document\nOpen"},
        {57602, "Close the active document\nClose"},
        {57603, "Save the active document\nSave"},
        {57604, "Save the active document with a new name\nSave As"},
        {57605, "Change the printing options\nPage Setup"},
        {57606, "Change the printer and printing options\nPrint Setup"},
        {57607, "Print the active document\nPrint"},
        {57609, "Display full pages\nPrint Preview"},
        {57632, "Erase the selection\nErase"},
        {57633, "Erase everything\nErase All"},
        {57634, "Copy the selection and put it on the Clipboard\nCopy"},
        {57635, "Cut the selection and put it on the Clipboard\nCut"},
        {57636, "Find the specified text\nFind"},
        {57637, "Insert Clipboard contents\nPaste"},
        {57638, "Insert Clipboard contents and a link to its source\nPaste Link"},
        {57639, "Insert Clipboard contents with options\nPaste Special"},
        {57640, "Repeat the last action\nRepeat"},
        {57641, "Replace specific text with different text\nReplace"},
        {57642, "Select the entire document\nSelect All"},
        {57643, "Undo the last action\nUndo"},
        {57644, "Redo the previously undone action\nRedo"},
        {57653, "Split the active window into panes\nSplit"},
        {57664, "Display program information, version number and copyright\nAbout"},
        {57665, "Quit the application; prompts to save documents\nExit"},
        {57680, "Switch to the next window pane\nNext Pane"},
        {57681, "Switch back to the previous window pane\nPrevious Pane"},
        {57856, "Insert new embedded object\nNew Object"},
        {57857, "Edit linked objects\nEdit Links"},
        {57858, "Convert object to different type\nConvert Object"},
        {59136, "EXT"},
        {59137, "CAP"},
        {59138, "NUM"},
        {59139, "SCRL"},
        {59140, "OVR"},
        {59141, "REC"},
        {59392, "Show or hide the toolbar\nToggle ToolBar"},
        {59393, "Show or hide the status bar\nToggle StatusBar"},
        {61184, "Change the window size"},
        {61185, "Change the window position"},
        {61186, "Reduce the window to an icon"},
        {61187, "Enlarge the window to full size"},
        {61188, "Switch to the next document window"},
        {61189, "Switch to the previous document window"},
        {61190, "Close the active window and prompts to save the documents"},
        {61202, "Restore the window to normal size"},
        {61203, "Activate Task List"},
        {61445, "Close print preview mode\nCancel Preview"},
        // The platform's own texts used by its dialogs and messages.
        {61442, "All Files (*.*)"},
        {61443, "Untitled"},
        {61697, "Failed to open document."},
        {61698, "Failed to save document."},
        {61699, "Save changes to %1?"},
        {61700, "Failed to create empty document."},
        {61702, "Command failed."},
        {61703, "Out of memory."},
        {61707, "System registry entries have been removed and the INI file (if any) was deleted."},
        {61734, "Could not start print job."},
        {61800, "Cannot find the string '%1'."},
        {61802, "Cannot insert the picture '%1': the file cannot be read as a picture."},
        {61801, "No printers are installed. Add a printer to the print system, then try again."},
    };
    return table;
}

}  // namespace

// An entry in the table takes precedence over a range that contains the same id. For example,
// 57620 has no entry of its own and falls in the first range, giving "Open this document", while
// 57632 lies just past that range and is found in the table. Placeholders such as %1 come back
// unfilled, for the caller to replace with arg().
QString LoadString(int nId) {
    const auto& table = Table();
    if (auto it = table.find(nId); it != table.end()) return QString::fromUtf8(it->second);
    for (const Range& range : kRanges)
        if (nId >= range.nFirst && nId <= range.nLast) return QString::fromUtf8(range.pszText);
    // An unknown id is not reported as an error. The functions below then cut an empty string and
    // return an empty one too.
    return {};
}

// Returns the part before the first line break: 57603 gives "Save the active document". A text
// without a break, such as "Ready", comes back whole.
QString StatusPrompt(int nCommandId) { return LoadString(nCommandId).section(QLatin1Char('\n'), 0, 0); }

// Returns the part after the first line break, so 57603 gives "Save". When the text has no break,
// as with 61184 or the range prompts, the result is empty.
QString ToolTipPrompt(int nCommandId) {
    return LoadString(nCommandId).section(QLatin1Char('\n'), 1, 1);
}

// Fields count from zero, and split() keeps empty ones, so two breaks in a row still use up a
// number. In a text laid out like entry 128, field 0 is "Tellarc", field 1 is empty and field 2 is
// "Tellar". An index outside the list gives an empty string, because value() checks the bounds.
QString DocString(int nField) {
    return LoadString(IDR_MAINFRAME).split(QLatin1Char('\n')).value(nField);
}

}  // namespace tellarc
