// Menus, accelerators and the tool bar as data: the main window builds its
// menus, keys and buttons from these tables, and tests read them directly.
#pragma once

#include <QKeyCombination>
#include <vector>

namespace tellarc {

struct MenuEntry {
    int nId = 0;                    // command id; 0 with no text = separator
    const char* pszText = nullptr;  // "&" marks the mnemonic, "\t" the key text
    bool bGrayed = false;
    std::vector<MenuEntry> children;  // non-empty for a pop-up
    bool IsSeparator() const { return pszText == nullptr; }
    bool IsPopup() const { return !children.empty(); }
};

struct Accelerator {
    QKeyCombination key;
    int nId;
};

const std::vector<MenuEntry>& MainMenu();     // IDR_MAINFRAME
const std::vector<MenuEntry>& InPlaceMenu();  // IDR_CNTR_INPLACE
const std::vector<Accelerator>& MainAccelerators();
const std::vector<Accelerator>& InPlaceAccelerators();
// A tool bar button names its own image, so inserting or moving a button
// never shifts the pictures of the others.
struct ToolBarButton {
    int nId = 0;                     // command id; 0 = separator
    const char* pszImage = nullptr;  // resource path of its 16 x 15 image; none for a separator
    bool IsSeparator() const { return nId == 0; }
};

// The buttons in order, separators included.
const std::vector<ToolBarButton>& ToolBarButtons();
// The status bar's panes: the message pane, then the key indicators.
const std::vector<int>& StatusIndicators();

}  // namespace tellarc
