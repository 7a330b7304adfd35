#pragma once
// How WebKit's codes map onto the framework's: navigation kinds to transition types, load and
// certificate errors to error numbers, web-process ends to termination kinds, scheme options to
// the security manager's registrations.
#include <webkit2/webkit2.h>

#include "platform/webfw/cef_download.h"
#include "platform/webfw/cef_page_handlers.h"
#include "platform/webfw/cef_types.h"

namespace webfw {
namespace tables {

cef_transition_type_t TransitionOf(WebKitNavigationType type);
// Where a click with this mouse button (1 left, 2 middle; 0 none) and these GDK modifiers opens a link.
cef_window_open_disposition_t DispositionOf(guint button, guint modifiers);
cef_errorcode_t LoadErrorOf(const GError* error);
cef_errorcode_t CertificateErrorOf(GTlsCertificateFlags flags);
cef_termination_status_t TerminationOf(WebKitWebProcessTerminationReason reason);
// GDK drag actions as cef_drag_operations_mask_t bits.
int DragOperationsOf(GdkDragAction actions);
// What a hit-test result's context says, as cef_context_menu_type_flags_t bits.
int MenuTypeFlagsOf(guint context);
// Registers the scheme with the security manager as its options say.
void ApplySchemeOptions(WebKitSecurityManager* manager, const char* scheme, int options);

}  // namespace tables
}  // namespace webfw
