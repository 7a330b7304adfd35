/*
 * Keeps the registered toolkit in one atomic pointer and implements the shared rectangle clamping
 * and menu-model helpers.
 */
#include "platform/ui/toolkit.h"

#include <algorithm>
#include <atomic>

namespace ui {
namespace {

std::atomic<Toolkit*> g_toolkit{nullptr};

}  // namespace

Toolkit* Current() { return g_toolkit.load(); }

void Register(Toolkit* toolkit) { g_toolkit.store(toolkit); }

void Unregister(Toolkit* toolkit) {
    Toolkit* expected = toolkit;
    // Clears only when this toolkit is still the registered one, so a late Unregister never drops
    // a newer toolkit.
    g_toolkit.compare_exchange_strong(expected, nullptr);
}

Rect ClampToWorkArea(const Rect& rect, const Rect& workArea) {
    Rect result = rect;
    result.width = std::max(1, std::min(rect.width, workArea.width));
    result.height = std::max(1, std::min(rect.height, workArea.height));
    // The size is clamped first so the position range is never empty: width 500 at x 900 in work
    // area 0..1000 gives x 500.
    result.x = std::max(workArea.x, std::min(rect.x, workArea.x + workArea.width - result.width));
    result.y = std::max(workArea.y, std::min(rect.y, workArea.y + workArea.height - result.height));
    return result;
}

MenuItem& InsertByPosition(std::vector<MenuItem>& items, MenuItem item) {
    // upper_bound places the item after all items of equal position, keeping their insertion
    // order.
    auto at = std::upper_bound(items.begin(), items.end(), item.position,
                               [](int position, const MenuItem& other) { return position < other.position; });
    return *items.insert(at, std::move(item));
}

MenuItem& MenuModel::Add(MenuItem item) { return InsertByPosition(m_items, std::move(item)); }

namespace {
MenuItem* FindIn(std::vector<MenuItem>& items, int tag) {
    for (MenuItem& item : items) {
        // Only titled leaf items match; separators and sub-menu parents are skipped, but their
        // children are still searched.
        if (!item.title.empty() && item.tag == tag && item.submenu.empty()) return &item;
        if (MenuItem* found = FindIn(item.submenu, tag)) return found;
    }
    return nullptr;
}
}  // namespace

MenuItem* MenuModel::FindByTag(int tag) { return FindIn(m_items, tag); }

bool MenuModel::Activate(int tag) {
    MenuItem* item = FindByTag(tag);
    if (!item || !item->enabled || !item->action) return false;
    item->action(tag);
    return true;
}

}  // namespace ui
