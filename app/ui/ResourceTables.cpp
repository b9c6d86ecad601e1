/*
 * Holds the main window's menus, keys, toolbar buttons and status panes as plain data, with no
 * behaviour of its own. Small helpers build the entries, and each public function returns a
 * reference to a table built on its first call and kept until the program ends. Command ids tie
 * the tables together: a menu item, a key and a button that carry the same id stand for the same
 * command. Nothing here checks that they agree, so a change to a command usually touches several
 * tables. The in-place variants are the shorter sets for when an embedded object is active.
 */
#include "ResourceTables.h"

#include "Resource.h"

namespace tellarc {
namespace {

// A leaf entry: its list of children stays empty. In the text, & marks the mnemonic letter and a
// tab sets off the key shown beside the item.
MenuEntry Item(int nId, const char* pszText, bool bGrayed = false) {
    return MenuEntry{nId, pszText, bGrayed, {}};
}
// A separator is an entry with nothing but default values, so a change to MenuEntry's defaults
// changes what counts as one.
MenuEntry Separator() {
    return MenuEntry{};
}
// Pop-ups carry id 0, as they open a list and issue no command. The children are taken by value
// and moved in, so the entry owns its whole subtree.
MenuEntry Popup(const char* pszText, std::vector<MenuEntry> children) {
    return MenuEntry{0, pszText, false, std::move(children)};
}

// Builds a fresh copy at each call, so the main and in-place menus share one definition but no
// data. Recent File is the one item made grayed.
MenuEntry FilePopup() {
    return Popup("&File", {
                              Item(ID_FILE_NEW, "&New\tCtrl+N"),
                              Item(ID_FILE_OPEN, "&Open...\tCtrl+O"),
                              Item(ID_FILE_SAVE, "&Save\tCtrl+S"),
                              Item(ID_FILE_SAVE_AS, "Save &As..."),
                              Separator(),
                              Item(ID_FILE_PRINT, "&Print...\tCtrl+P"),
                              Item(ID_FILE_PRINT_PREVIEW, "Print Pre&view"),
                              Item(ID_FILE_PRINT_SETUP, "P&rint Setup..."),
                              Separator(),
                              Item(ID_FILE_MRU_FILE1, "Recent File", true),
                              Separator(),
                              Item(ID_APP_EXIT, "E&xit"),
                          });
}

ToolBarButton Button(int nId, const char* pszImage) {
    return ToolBarButton{nId, pszImage};
}
// Follows the same convention as Separator(): a button left at its default values.
ToolBarButton ButtonSeparator() {
    return ToolBarButton{};
}

// Several modifiers are joined with | into one argument, so Ctrl+Shift+P differs from Ctrl+P: the
// first pauses, the second prints.
QKeyCombination Key(Qt::KeyboardModifiers mods, Qt::Key key) {
    return QKeyCombination(mods, key);
}

}  // namespace

// The key named in an item's text is only part of its label; the binding itself is in
// MainAccelerators, so a new key has to be entered in both. Mnemonic letters are unique within
// each pop-up, which is why some fall inside a word, as in "Cu&t" beside "&Copy". Keep that when
// adding items, since a shared letter no longer picks one item directly.
const std::vector<MenuEntry>& MainMenu() {
    static const std::vector<MenuEntry> menu = {
        FilePopup(),
        Popup("&Edit",
              {
                  Item(ID_EDIT_UNDO, "&Undo\tCtrl+Z"),
                  Separator(),
                  Item(ID_EDIT_CUT, "Cu&t\tCtrl+X"),
                  Item(ID_EDIT_COPY, "&Copy\tCtrl+C"),
                  Item(ID_EDIT_PASTE, "&Paste\tCtrl+V"),
                  Item(ID_EDIT_SELECT_ALL, "Select A&ll\tCtrl+A"),
                  Item(ID_EDIT_CLEAR_ALL, "&Erase All"),
                  Separator(),
                  Item(ID_EDIT_FIND, "&Find...\tCtrl+F"),
                  Item(ID_EDIT_REPEAT, "F&ind Next\tF3"),
              }),
        Popup("&View",
              {
                  Item(ID_VIEW_TOOLBAR, "&Toolbar"),
                  Item(ID_VIEW_STATUS_BAR, "&Status Bar"),
                  Separator(),
                  Item(ID_VIEW_PAUSE, "&Pause Output\tPause"),
                  Separator(),
                  Item(ID_VIEW_CAPTURE, "&Capture Received Text"),
                  Item(ID_VIEW_CAPTURE_FOLDER, "Open Capture &Folder"),
                  Item(ID_VIEW_HISTORY, "Histor&y"),
                  Item(ID_VIEW_SHOW_IN_HISTORY, "Show &Line in History"),
                  Separator(),
                  Item(ID_VIEW_FONT, "Fo&nt..."),
                  Item(ID_VIEW_WORD_WRAP, "&Word Wrap"),
                  Item(ID_VIEW_ZOOM_IN, "Zoom &In\tCtrl++"),
                  Item(ID_VIEW_ZOOM_OUT, "Zoom &Out\tCtrl+-"),
                  Item(ID_VIEW_ZOOM_RESET, "&Reset Zoom\tCtrl+0"),
                  Separator(),
                  Item(ID_VIEW_HIGHLIGHT, "&Highlight Rules..."),
              }),
        Popup("&Help",
              {
                  Item(ID_APP_ABOUT, "&About Tellarc..."),
              }),
    };
    return menu;
}

// The in-place menu keeps the File pop-up; the two separators mark where an
// active object's own menus would be merged.
const std::vector<MenuEntry>& InPlaceMenu() {
    // Three entries at the top level, in this order: File, then the two markers. They are told
    // apart by position alone, as both separators are equal.
    static const std::vector<MenuEntry> menu = {FilePopup(), Separator(), Separator()};
    return menu;
}

// Maps keys to commands, many to one: Ctrl+Z and Alt+Backspace both give ID_EDIT_UNDO. Each
// combination stands here once, so a key never names two commands; look for it in the whole table
// before adding one.
const std::vector<Accelerator>& MainAccelerators() {
    static const std::vector<Accelerator> table = {
        {Key(Qt::ControlModifier, Qt::Key_N), ID_FILE_NEW},
        {Key(Qt::ControlModifier, Qt::Key_O), ID_FILE_OPEN},
        {Key(Qt::ControlModifier, Qt::Key_S), ID_FILE_SAVE},
        {Key(Qt::ControlModifier, Qt::Key_P), ID_FILE_PRINT},
        {Key(Qt::ControlModifier, Qt::Key_Z), ID_EDIT_UNDO},
        {Key(Qt::ControlModifier, Qt::Key_X), ID_EDIT_CUT},
        {Key(Qt::ControlModifier, Qt::Key_C), ID_EDIT_COPY},
        {Key(Qt::ControlModifier, Qt::Key_V), ID_EDIT_PASTE},
        {Key(Qt::ControlModifier, Qt::Key_A), ID_EDIT_SELECT_ALL},
        {Key(Qt::ControlModifier, Qt::Key_F), ID_EDIT_FIND},
        {Key(Qt::NoModifier, Qt::Key_F3), ID_EDIT_REPEAT},
        {Key(Qt::ControlModifier, Qt::Key_H), ID_EDIT_REPLACE},
        {Key(Qt::NoModifier, Qt::Key_Pause), ID_VIEW_PAUSE},
        // Many keyboards have no Pause key.
        {Key(Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_P), ID_VIEW_PAUSE},
        {Key(Qt::ControlModifier, Qt::Key_Plus), ID_VIEW_ZOOM_IN},
        // Plus takes Shift on most keyboards; the key it shares is "=".
        {Key(Qt::ControlModifier, Qt::Key_Equal), ID_VIEW_ZOOM_IN},
        {Key(Qt::ControlModifier, Qt::Key_Minus), ID_VIEW_ZOOM_OUT},
        {Key(Qt::ControlModifier, Qt::Key_0), ID_VIEW_ZOOM_RESET},
        {Key(Qt::AltModifier, Qt::Key_Return), ID_OLE_EDIT_PROPERTIES},
        {Key(Qt::AltModifier, Qt::Key_Backspace), ID_EDIT_UNDO},
        {Key(Qt::ShiftModifier, Qt::Key_Delete), ID_EDIT_CUT},
        {Key(Qt::ControlModifier, Qt::Key_Insert), ID_EDIT_COPY},
        {Key(Qt::ShiftModifier, Qt::Key_Insert), ID_EDIT_PASTE},
        {Key(Qt::NoModifier, Qt::Key_F6), ID_NEXT_PANE},
        {Key(Qt::ShiftModifier, Qt::Key_F6), ID_PREV_PANE},
        {Key(Qt::NoModifier, Qt::Key_Escape), ID_CANCEL_EDIT_CNTR},
    };
    return table;
}

// A subset of MainAccelerators with the same ids: file commands, pane switching and Escape.
// Editing keys such as Ctrl+C and Ctrl+Z are not bound here, so this table does not claim them
// while an object is being edited in place.
const std::vector<Accelerator>& InPlaceAccelerators() {
    static const std::vector<Accelerator> table = {
        {Key(Qt::ControlModifier, Qt::Key_N), ID_FILE_NEW},
        {Key(Qt::ControlModifier, Qt::Key_O), ID_FILE_OPEN},
        {Key(Qt::ControlModifier, Qt::Key_S), ID_FILE_SAVE},
        {Key(Qt::ControlModifier, Qt::Key_P), ID_FILE_PRINT},
        {Key(Qt::NoModifier, Qt::Key_F6), ID_NEXT_PANE},
        {Key(Qt::ShiftModifier, Qt::Key_F6), ID_PREV_PANE},
        {Key(Qt::NoModifier, Qt::Key_Escape), ID_CANCEL_EDIT_CNTR},
    };
    return table;
}

// The ids all occur in MainMenu too, so a button adds no command of its own. The images are Qt
// resource paths, so each file has to be listed in the program's resource collection under exactly
// this name.
const std::vector<ToolBarButton>& ToolBarButtons() {
    static const std::vector<ToolBarButton> buttons = {
        Button(ID_FILE_NEW, ":/images/toolbar/new.xpm"),
        Button(ID_FILE_OPEN, ":/images/toolbar/open.xpm"),
        Button(ID_FILE_SAVE, ":/images/toolbar/save.xpm"),
        ButtonSeparator(),
        Button(ID_EDIT_CUT, ":/images/toolbar/cut.xpm"),
        Button(ID_EDIT_COPY, ":/images/toolbar/copy.xpm"),
        Button(ID_EDIT_PASTE, ":/images/toolbar/paste.xpm"),
        ButtonSeparator(),
        Button(ID_VIEW_PAUSE, ":/images/toolbar/pause.xpm"),
        ButtonSeparator(),
        Button(ID_FILE_PRINT, ":/images/toolbar/print.xpm"),
        Button(ID_APP_ABOUT, ":/images/toolbar/about.xpm"),
    };
    return buttons;
}

// As in an MFC indicator array, order is position, and ID_SEPARATOR stands for a pane without an
// indicator of its own, here placed ahead of the three lock-key panes.
const std::vector<int>& StatusIndicators() {
    static const std::vector<int> panes = {ID_SEPARATOR, ID_INDICATOR_CAPS, ID_INDICATOR_NUM,
                                           ID_INDICATOR_SCRL};
    return panes;
}

}  // namespace tellarc
