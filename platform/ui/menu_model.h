#pragma once
// A menu as data: items with a title, a tag, a fixed position among their siblings and an action,
// sub-menus, separators. The toolkit variant builds its native menu from it.
#include <functional>
#include <string>
#include <vector>

namespace ui {

struct MenuItem {
    std::string title;  // empty for a separator
    int tag = 0;
    int position = 0;   // items are shown by ascending position, equal ones in insertion order
    bool enabled = true;
    std::function<void(int tag)> action;
    std::vector<MenuItem> submenu;
};

class MenuModel {
public:
    // Adds an item at its position among the top-level items.
    MenuItem& Add(MenuItem item);
    // The item with the tag, searched depth first; none when no item has it.
    MenuItem* FindByTag(int tag);
    // Runs the action of the item with the tag; false when there is none or it is disabled.
    bool Activate(int tag);
    const std::vector<MenuItem>& Items() const { return m_items; }
    std::vector<MenuItem>& Items() { return m_items; }

private:
    std::vector<MenuItem> m_items;
};

// Inserts into a list of items by position (stable).
MenuItem& InsertByPosition(std::vector<MenuItem>& items, MenuItem item);

}  // namespace ui
