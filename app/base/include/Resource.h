// Command, resource and string ids. The numbers are the platform's standard
// ones, so tables, prompts and tests speak of the same commands.
#pragma once

namespace tellarc {

enum : int {
    IDR_CNTR_INPLACE = 6,
    IDD_ABOUTBOX = 100,
    IDP_OLE_INIT_FAILED = 100,
    IDR_MAINFRAME = 128,
    IDR_TELLARTYPE = 129,

    ID_SEPARATOR = 0,
    ID_FILE_NEW = 57600,
    ID_FILE_OPEN = 57601,
    ID_FILE_CLOSE = 57602,
    ID_FILE_SAVE = 57603,
    ID_FILE_SAVE_AS = 57604,
    ID_FILE_PAGE_SETUP = 57605,
    ID_FILE_PRINT_SETUP = 57606,
    ID_FILE_PRINT = 57607,
    ID_FILE_PRINT_DIRECT = 57608,
    ID_FILE_PRINT_PREVIEW = 57609,
    ID_FILE_MRU_FILE1 = 57616,
    ID_FILE_MRU_FIRST = 57616,
    ID_FILE_MRU_LAST = 57631,
    ID_EDIT_CLEAR = 57632,
    ID_EDIT_CLEAR_ALL = 57633,
    ID_EDIT_COPY = 57634,
    ID_EDIT_CUT = 57635,
    ID_EDIT_FIND = 57636,
    ID_EDIT_PASTE = 57637,
    ID_EDIT_PASTE_LINK = 57638,
    ID_EDIT_PASTE_SPECIAL = 57639,
    ID_EDIT_REPEAT = 57640,
    ID_EDIT_REPLACE = 57641,
    ID_EDIT_SELECT_ALL = 57642,
    ID_EDIT_UNDO = 57643,
    ID_EDIT_REDO = 57644,
    ID_WINDOW_SPLIT = 57653,
    ID_APP_ABOUT = 57664,
    ID_APP_EXIT = 57665,
    ID_NEXT_PANE = 57680,
    ID_PREV_PANE = 57681,
    ID_OLE_INSERT_NEW = 57856,
    ID_OLE_EDIT_LINKS = 57857,
    ID_OLE_EDIT_CONVERT = 57858,
    ID_OLE_EDIT_PROPERTIES = 57860,
    // An object's verbs take consecutive ids; only the first four have a prompt.
    ID_OLE_VERB_FIRST = 57872,
    ID_OLE_VERB_PROMPTED_LAST = 57875,
    ID_OLE_VERB_LAST = 57887,
    ID_CANCEL_EDIT_CNTR = 32768,
    ID_VIEW_PAUSE = 32771,           // our own: hold received text instead of showing it
    ID_VIEW_CAPTURE = 32772,         // our own: keep received text in a file as it arrives
    ID_VIEW_CAPTURE_FOLDER = 32773,  // our own: show the folder the captures are in
    ID_VIEW_FONT = 32774,            // our own: the font received text is shown in
    ID_VIEW_WORD_WRAP = 32775,       // our own: long lines wrap, or scroll sideways
    ID_VIEW_ZOOM_IN = 32776,         // our own: larger text on screen only
    ID_VIEW_ZOOM_OUT = 32777,
    ID_VIEW_ZOOM_RESET = 32778,
    ID_VIEW_HIGHLIGHT = 32779,  // our own: rules that mark received lines
    ID_VIEW_HISTORY = 32780,    // our own: everything the channel received, searched and filtered
    ID_VIEW_SHOW_IN_HISTORY = 32790,  // our own: the received line at the caret, in the History
    ID_INDICATOR_EXT = 59136,
    ID_INDICATOR_CAPS = 59137,
    ID_INDICATOR_NUM = 59138,
    ID_INDICATOR_SCRL = 59139,
    ID_INDICATOR_OVR = 59140,
    ID_INDICATOR_REC = 59141,
    ID_VIEW_TOOLBAR = 59392,
    ID_VIEW_STATUS_BAR = 59393,

    AFX_IDS_APP_TITLE = 57344,
    AFX_IDS_IDLEMESSAGE = 57345,
    // Prompts for the window's system-menu commands.
    AFX_IDS_SCSIZE = 61184,
    AFX_IDS_SCMOVE = 61185,
    AFX_IDS_SCMINIMIZE = 61186,
    AFX_IDS_SCMAXIMIZE = 61187,
    AFX_IDS_SCNEXTWINDOW = 61188,
    AFX_IDS_SCPREVWINDOW = 61189,
    AFX_IDS_SCCLOSE = 61190,
    AFX_IDS_SCRESTORE = 61202,
    AFX_IDS_SCTASKLIST = 61203,
    AFX_IDS_ALLFILTER = 61442,
    AFX_IDS_UNTITLED = 61443,
    AFX_IDS_PREVIEW_CLOSE = 61445,  // the Close prompt while print preview is open
    AFX_IDP_FAILED_TO_OPEN_DOC = 61697,
    AFX_IDP_FAILED_TO_SAVE_DOC = 61698,
    AFX_IDP_ASK_TO_SAVE = 61699,
    AFX_IDP_FAILED_TO_CREATE_DOC = 61700,
    AFX_IDP_COMMAND_FAILURE = 61702,
    AFX_IDP_FAILED_MEMORY_ALLOC = 61703,
    AFX_IDP_UNREG_DONE = 61707,
    AFX_IDP_FAILED_TO_START_PRINT = 61734,
    AFX_IDS_NOT_FOUND = 61800,              // our own: Find reached the end without a match
    AFX_IDS_NO_PRINTER = 61801,             // our own: no printer is installed at all
    AFX_IDS_BAD_PICTURE = 61802,            // our own: a dropped picture file cannot be read
    AFX_IDS_RECOVERY_KEPT = 61803,          // our own: an earlier session's unsaved text was kept
    AFX_IDS_CHANNEL_LOST = 61804,           // our own: the section went away under the viewer
    AFX_IDS_CHANNEL_REGAINED = 61805,       // our own: attached again after a loss
    AFX_IDS_NOT_REGULAR_FILE = 61810,       // our own: File Open was given a device, FIFO or folder
    AFX_IDS_TEXT_LEFT_OUT = 61811,          // our own: an opened file had more text than fits
    AFX_IDS_PAUSED = 61812,                 // our own: the status while received text is held
    AFX_IDS_NOT_FOLLOWING = 61813,          // our own: the status while the view stays put
    AFX_IDS_CAPTURE_STOPPED = 61814,        // our own: writing the capture failed
    AFX_IDS_CAPTURE_FOLDER = 61815,         // our own: the capture folder cannot be shown
    AFX_IDS_REGEX_TOO_COMPLEX = 61816,      // our own: a search's expression gave up
    AFX_IDS_HIGHLIGHT_TOO_COMPLEX = 61817,  // our own: Highlight all's expression gave up
    AFX_IDS_RULE_TURNED_OFF = 61818,        // our own: a highlight rule's expression gave up
    AFX_IDS_RULE_WAS_TURNED_OFF = 61819,    // our own: the rules dialog says which rule that was
    AFX_IDS_SEARCHING = 61820,              // our own: the label of a long search's progress
    AFX_IDS_CHANNEL_WAITING = 61830,        // our own: another program keeps the attach lock
    AFX_IDS_READ_NO_MEMORY = 61831,         // our own: the reader could not get memory; it retries
    AFX_IDS_SAVED_WITHOUT_HELD = 61832,     // our own: a save while paused left the held text out
    AFX_IDS_OPENED_IN_HISTORY = 61833,      // our own: File Open showed a large log in the History
    AFX_IDS_HISTORY_READ_ONLY = 61834,      // our own: the History window's status for such a file
    AFX_IDS_SEND_REFUSED = 61835,           // our own: Send to Document could not put the lines in
    AFX_IDS_LINES_SKIPPED = 61836,          // our own: the view skipped lines the capture keeps
    AFX_IDS_HISTORY_LINE_GONE = 61840,      // our own: the History no longer holds a line asked for
    AFX_IDS_NOT_RECEIVED_LINE = 61841,      // our own: Show in History on text nobody received
};

}  // namespace tellarc
