#pragma once
// The application's main menu and its titles in the page's language. InstallMainMenu gives the
// toolkit the menu with English titles; ChangeMenuLanguage retitles it from a localisation map
// (an empty map restores the English titles) and gives it to the toolkit again, which retitles
// the menu it shows in place. UI thread only.
#include <map>
#include <string>

#include "platform/ui/menu_model.h"

using MenuLocalisation = std::map<std::wstring, std::wstring>;

// The menu with English titles: the application menu (0) with hide, show and quit, the given
// menu at position 1 (none when it has no title), Edit (2) acting on the focused control, and
// Window (3) acting on the key window.
ui::MenuModel BuildMainMenu(ui::MenuItem second = {});
void InstallMainMenu(ui::MenuItem second = {});
// The installed menu; none before InstallMainMenu.
ui::MenuModel* MainMenu();

// Retitles the installed menu (nothing when there is none); always true.
bool ChangeMenuLanguage(const MenuLocalisation& map);
// Retitles a given menu as ChangeMenuLanguage does.
void RetitleMenu(ui::MenuModel& menu, const MenuLocalisation& map);
// The item's title becomes the map's text for the key; nothing without item, key or entry.
void SetMenuItemTitle(ui::MenuItem* item, const MenuLocalisation& map, const wchar_t* key);
