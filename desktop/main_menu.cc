/*
 * Builds the main menu from static tables: kMenus makes the top-level menus, kTitledItems fills
 * them and kSeparators adds separators, each placed by position. BuildMainMenu returns the model;
 * InstallMainMenu keeps it in g_menu and hands it to the toolkit, and ChangeMenuLanguage retitles
 * g_menu in place through RetitleMenu before handing it over again. Item actions look up the
 * current toolkit when they run, not when the menu is built.
 */
#include "desktop/main_menu.h"

#include <memory>

#include "core/utilities.h"
#include "platform/ui/toolkit.h"

namespace {

using ItemAction = void (*)(ui::Toolkit&);

// One function per edit command, made at compile time so that it fits the plain function pointer
// ItemAction.
template <ui::EditCommand command>
void EditAction(ui::Toolkit& toolkit) {
    toolkit.PerformEdit(command);
}

// Switches the key window between zoomed and normal; without a key window nothing happens.
void Zoom(ui::Toolkit& toolkit) {
    if (ui::Window* window = toolkit.KeyWindow()) {
        if (window->IsZoomed()) window->Unzoom();
        else window->Zoom();
    }
}

// menu and position find the item both when building and when retitling; key looks it up in the
// localisation map, and title is the English text.
struct TitledItem {
    int menu;      // position of the menu in the main menu
    int position;  // position of the item in its menu
    const wchar_t* key;
    const char* title;
    ItemAction action;  // none: shown disabled
};

// Other programs' windows are not this program's to hide: "Hide Others" is shown disabled.
constexpr TitledItem kTitledItems[] = {
    {0, 0, L"MAIN_HIDE_ZOR_CLIENT", "Hide ZOR Client", [](ui::Toolkit& toolkit) { toolkit.App().HideAll(); }},
    {0, 1, L"MAIN_HIDE_OTHERS", "Hide Others", nullptr},
    {0, 2, L"MAIN_SHOW_ALL", "Show All", [](ui::Toolkit& toolkit) { toolkit.App().ShowAll(); }},
    {0, 4, L"MAIN_QUIT_ZOR_CLIENT", "Quit ZOR Client", [](ui::Toolkit& toolkit) { toolkit.App().RequestTerminate(); }},
    {2, 0, L"MAIN_UNDO", "Undo", EditAction<ui::EditCommand::kUndo>},
    {2, 1, L"MAIN_REDO", "Redo", EditAction<ui::EditCommand::kRedo>},
    {2, 3, L"MAIN_CUT", "Cut", EditAction<ui::EditCommand::kCut>},
    {2, 4, L"MAIN_COPY", "Copy", EditAction<ui::EditCommand::kCopy>},
    {2, 5, L"MAIN_PASTE", "Paste", EditAction<ui::EditCommand::kPaste>},
    {2, 6, L"MAIN_PASTE_AND_MATCH_STYLE", "Paste and Match Style", EditAction<ui::EditCommand::kPasteAsPlainText>},
    {2, 7, L"MAIN_DELETE", "Delete", EditAction<ui::EditCommand::kDelete>},
    {2, 8, L"MAIN_SELECT_ALL", "Select All", EditAction<ui::EditCommand::kSelectAll>},
    {3, 0, L"MAIN_MINIMIZE", "Minimize",
     [](ui::Toolkit& toolkit) {
         if (ui::Window* window = toolkit.KeyWindow()) window->Minimize();
     }},
    {3, 1, L"MAIN_ZOOM", "Zoom", Zoom},
    {3, 3, L"MAIN_BRING_ALL_TO_FRONT", "Bring All to Front", [](ui::Toolkit& toolkit) { toolkit.App().ShowAll(); }},
};

struct MenuTitle {
    int menu;
    const wchar_t* key;  // null: the menu keeps its title
    const char* title;
};

// The application menu has no key, so only the Edit and Window titles follow the language.
constexpr MenuTitle kMenus[] = {
    {0, nullptr, "ZOR Client"},
    {2, L"MAIN_EDIT", "Edit"},
    {3, L"MAIN_WINDOW", "Window"},
};

// Separators sit between the groups of a menu.
constexpr std::pair<int, int> kSeparators[] = {{0, 3}, {2, 2}, {3, 2}};

// The caller's menu goes between the application menu (0) and Edit (2).
constexpr int kSecondMenu = 1;

// The installed menu, replaced by each InstallMainMenu and returned by MainMenu.
std::unique_ptr<ui::MenuModel> g_menu;

// Finds an item by its position field, not its index; null when none has it.
ui::MenuItem* ItemAt(std::vector<ui::MenuItem>& items, int position) {
    for (ui::MenuItem& item : items) {
        if (item.position == position) return &item;
    }
    return nullptr;
}

}  // namespace

// Every menu named in kTitledItems and kSeparators must be in kMenus, since ItemAt's result is
// used without a check.
ui::MenuModel BuildMainMenu(ui::MenuItem second) {
    ui::MenuModel menu;
    for (const MenuTitle& entry : kMenus) {
        ui::MenuItem top;
        top.title = entry.title;
        top.position = entry.menu;
        menu.Add(std::move(top));
    }
    auto& menus = menu.Items();
    for (const TitledItem& entry : kTitledItems) {
        ui::MenuItem item;
        item.title = entry.title;
        item.position = entry.position;
        item.enabled = entry.action != nullptr;
        if (ItemAction action = entry.action) {
            // The int argument is ignored, and nothing happens when no toolkit is current.
            item.action = [action](int) {
                if (ui::Toolkit* toolkit = ui::Current()) action(*toolkit);
            };
        }
        ui::InsertByPosition(ItemAt(menus, entry.menu)->submenu, std::move(item));
    }
    for (const auto& [menuPosition, position] : kSeparators) {
        ui::MenuItem separator;
        separator.position = position;
        ui::InsertByPosition(ItemAt(menus, menuPosition)->submenu, std::move(separator));
    }
    // An untitled item is left out, so the menu then holds positions 0, 2 and 3 only.
    if (!second.title.empty()) {
        second.position = kSecondMenu;
        menu.Add(std::move(second));
    }
    return menu;
}

void InstallMainMenu(ui::MenuItem second) {
    g_menu = std::make_unique<ui::MenuModel>(BuildMainMenu(std::move(second)));
    if (ui::Toolkit* toolkit = ui::Current()) toolkit->SetMainMenu(*g_menu);
}

ui::MenuModel* MainMenu() { return g_menu.get(); }

void SetMenuItemTitle(ui::MenuItem* item, const MenuLocalisation& map, const wchar_t* key) {
    if (!item || !key) return;
    auto it = map.find(key);
    if (it == map.end()) return;
    item->title = CUtilities::WideToUtf8(it->second);
}

// With an empty map each item gets its English title back from the table, while the Edit and
// Window titles stay as they are, because SetMenuItemTitle finds no entry. With a map, an item
// whose key is missing keeps its current title.
void RetitleMenu(ui::MenuModel& menu, const MenuLocalisation& map) {
    auto& menus = menu.Items();
    for (const TitledItem& entry : kTitledItems) {
        ui::MenuItem* top = ItemAt(menus, entry.menu);
        ui::MenuItem* item = top ? ItemAt(top->submenu, entry.position) : nullptr;
        if (!item) continue;
        if (map.empty()) {
            item->title = entry.title;
        } else {
            SetMenuItemTitle(item, map, entry.key);
        }
    }
    for (const MenuTitle& entry : kMenus) {
        SetMenuItemTitle(ItemAt(menus, entry.menu), map, entry.key);
    }
}

// Before InstallMainMenu there is nothing to retitle, and the result is still true.
bool ChangeMenuLanguage(const MenuLocalisation& map) {
    if (!g_menu) return true;
    RetitleMenu(*g_menu, map);
    if (ui::Toolkit* toolkit = ui::Current()) toolkit->SetMainMenu(*g_menu);
    return true;
}
