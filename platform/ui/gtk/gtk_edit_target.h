#pragma once
// A GTK widget that runs editing commands itself (a browser's view) carries its handler: the
// toolkit's PerformEdit hands the command to the focused widget's (or its parent's) handler
// before anything else. UI thread.
#include <gtk/gtk.h>

#include "platform/ui/toolkit.h"

namespace ui {

using EditHandler = void (*)(GtkWidget* widget, EditCommand command);

inline constexpr char kEditHandlerKey[] = "ui-edit-handler";

struct EditHandlerEntry {
    EditHandler handler;
};

inline void SetEditHandler(GtkWidget* widget, EditHandler handler) {
    g_object_set_data_full(G_OBJECT(widget), kEditHandlerKey, new EditHandlerEntry{handler},
                           [](gpointer entry) { delete static_cast<EditHandlerEntry*>(entry); });
}

inline EditHandler GetEditHandler(GtkWidget* widget) {
    auto* entry = static_cast<EditHandlerEntry*>(g_object_get_data(G_OBJECT(widget), kEditHandlerKey));
    return entry ? entry->handler : nullptr;
}

}  // namespace ui
