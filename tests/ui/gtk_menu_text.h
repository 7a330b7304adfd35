#pragma once
// Test helper: the GTK menu bar a window shows, read back from the widgets.
#include <gtk/gtk.h>

#include <string>

namespace zor_test {

inline GtkWidget* FindMenuBar(GtkWidget* widget) {
    if (GTK_IS_MENU_BAR(widget)) return widget;
    if (!GTK_IS_CONTAINER(widget)) return nullptr;
    GtkWidget* found = nullptr;
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* child = children; child && !found; child = child->next) found = FindMenuBar(GTK_WIDGET(child->data));
    g_list_free(children);
    return found;
}

// The GTK menu bar of the window as "Top: item, item | Top: ..."; "-" for a separator and
// "(off)" after a disabled item.
inline std::string ShownMenu(GtkWidget* window) {
    GtkWidget* bar = FindMenuBar(window);
    if (!bar) return "<no menu bar>";
    std::string text;
    GList* tops = gtk_container_get_children(GTK_CONTAINER(bar));
    for (GList* top = tops; top; top = top->next) {
        if (!text.empty()) text += " | ";
        text += gtk_menu_item_get_label(GTK_MENU_ITEM(top->data));
        text += ":";
        GtkWidget* submenu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(top->data));
        GList* items = submenu ? gtk_container_get_children(GTK_CONTAINER(submenu)) : nullptr;
        for (GList* item = items; item; item = item->next) {
            GtkWidget* entry = GTK_WIDGET(item->data);
            text += item == items ? " " : ", ";
            text += GTK_IS_SEPARATOR_MENU_ITEM(entry) ? "-" : gtk_menu_item_get_label(GTK_MENU_ITEM(entry));
            if (!gtk_widget_get_sensitive(entry)) text += " (off)";
        }
        g_list_free(items);
    }
    g_list_free(tops);
    return text;
}

// The item at index of the menu at index top (separators count); none when there is no such item.
inline GtkWidget* MenuEntry(GtkWidget* window, size_t top, size_t index) {
    GtkWidget* bar = FindMenuBar(window);
    if (!bar) return nullptr;
    GList* tops = gtk_container_get_children(GTK_CONTAINER(bar));
    gpointer topItem = g_list_nth_data(tops, static_cast<guint>(top));
    g_list_free(tops);
    GtkWidget* submenu = topItem ? gtk_menu_item_get_submenu(GTK_MENU_ITEM(topItem)) : nullptr;
    if (!submenu) return nullptr;
    GList* items = gtk_container_get_children(GTK_CONTAINER(submenu));
    auto* entry = static_cast<GtkWidget*>(g_list_nth_data(items, static_cast<guint>(index)));
    g_list_free(items);
    return entry;
}

}  // namespace zor_test
