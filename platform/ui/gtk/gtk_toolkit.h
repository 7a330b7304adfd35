#pragma once
// The GTK 3 variant of the toolkit. InstallGtkToolkit starts GTK (false without a display) and
// registers the variant for the calling thread, which becomes the UI thread; the GLib default
// main context, run by GTK, is the UI loop.
namespace ui {

bool InstallGtkToolkit();

}  // namespace ui
