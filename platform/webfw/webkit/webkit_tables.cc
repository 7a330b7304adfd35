/*
 * Translates WebKit, GDK and GLib codes into the framework's values through constant lookup tables
 * in an anonymous namespace, each read by one exported function. Enumerated values are found by a
 * linear scan for the first matching entry, with a fixed default when none matches. Bit sets go
 * through MapFlags, which ORs together the output bit of every input bit that is set. Row order
 * matters wherever several rows can match, as in the click dispositions and certificate flags. The
 * functions keep no state between calls.
 */
#include "platform/webfw/webkit/webkit_tables.h"

namespace webfw {
namespace tables {
namespace {

// One navigation kind and its transition bits. The bits are held as an integer because ORing two
// enumerators yields an integer; TransitionOf casts the value back.
struct TransitionEntry {
    WebKitNavigationType type;
    uint32_t transition;
};

// WebKit does not tell how a history entry was first reached: history steps count as explicit.
constexpr TransitionEntry kTransitions[] = {
    {WEBKIT_NAVIGATION_TYPE_LINK_CLICKED, TT_LINK},
    {WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED, TT_FORM_SUBMIT},
    {WEBKIT_NAVIGATION_TYPE_BACK_FORWARD, TT_EXPLICIT | TT_FORWARD_BACK_FLAG},
    {WEBKIT_NAVIGATION_TYPE_RELOAD, TT_RELOAD},
    {WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED, TT_FORM_SUBMIT | TT_FORWARD_BACK_FLAG},
    {WEBKIT_NAVIGATION_TYPE_OTHER, TT_EXPLICIT},
};

struct DispositionEntry {
    guint button;  // 0: any button
    // GDK modifier bits that must all be held. Other held bits do not stop a match, and 0 demands
    // none, so such a row matches whatever is held.
    guint modifiers;
    cef_window_open_disposition_t disposition;
};

// How a click asks a link to open; the first entry whose button matches and whose modifiers are
// all held decides.
constexpr guint kMiddleButton = 2;
// Order decides. A middle click with Shift and Control stops at the first row and gives
// WOD_NEW_FOREGROUND_TAB. A middle click with only Control fails the first row and stops at the
// second. A left click (button 1) with Control and Shift skips both middle rows and stops at the
// third, before the Control-only row can claim it.
constexpr DispositionEntry kDispositions[] = {
    {kMiddleButton, GDK_SHIFT_MASK, WOD_NEW_FOREGROUND_TAB},
    {kMiddleButton, 0, WOD_NEW_BACKGROUND_TAB},
    {0, GDK_CONTROL_MASK | GDK_SHIFT_MASK, WOD_NEW_FOREGROUND_TAB},
    {0, GDK_CONTROL_MASK, WOD_NEW_BACKGROUND_TAB},
    {0, GDK_SHIFT_MASK, WOD_NEW_WINDOW},
    {0, GDK_MOD1_MASK, WOD_SAVE_TO_DISK},
};

struct ErrorEntry {
    // A function rather than a GQuark because quarks are assigned at run time. It is called for
    // each row at every lookup.
    GQuark (*domain)();
    int code;
    cef_errorcode_t error;
};

// Any domain or code without a row, including other network and policy errors, falls back to
// ERR_FAILED in LoadErrorOf.
const ErrorEntry kLoadErrors[] = {
    {webkit_network_error_quark, WEBKIT_NETWORK_ERROR_CANCELLED, ERR_ABORTED},
    {webkit_network_error_quark, WEBKIT_NETWORK_ERROR_FAILED, ERR_FAILED},
    {webkit_network_error_quark, WEBKIT_NETWORK_ERROR_TRANSPORT, ERR_CONNECTION_FAILED},
    {webkit_network_error_quark, WEBKIT_NETWORK_ERROR_UNKNOWN_PROTOCOL, ERR_UNKNOWN_URL_SCHEME},
    {webkit_network_error_quark, WEBKIT_NETWORK_ERROR_FILE_DOES_NOT_EXIST, ERR_FILE_NOT_FOUND},
    {webkit_policy_error_quark, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE, ERR_ABORTED},
    {webkit_policy_error_quark, WEBKIT_POLICY_ERROR_CANNOT_SHOW_URI, ERR_UNKNOWN_URL_SCHEME},
    {webkit_policy_error_quark, WEBKIT_POLICY_ERROR_CANNOT_SHOW_MIME_TYPE, ERR_ABORTED},
    {webkit_policy_error_quark, WEBKIT_POLICY_ERROR_CANNOT_USE_RESTRICTED_PORT, ERR_ACCESS_DENIED},
};

struct CertificateEntry {
    GTlsCertificateFlags flag;
    cef_errorcode_t error;
};

// The first matching flag decides.
constexpr CertificateEntry kCertificateErrors[] = {
    {G_TLS_CERTIFICATE_BAD_IDENTITY, ERR_CERT_COMMON_NAME_INVALID},
    {G_TLS_CERTIFICATE_NOT_ACTIVATED, ERR_CERT_DATE_INVALID},
    {G_TLS_CERTIFICATE_EXPIRED, ERR_CERT_DATE_INVALID},
    {G_TLS_CERTIFICATE_UNKNOWN_CA, ERR_CERT_AUTHORITY_INVALID},
    {G_TLS_CERTIFICATE_REVOKED, ERR_CERT_REVOKED},
};

struct TerminationEntry {
    WebKitWebProcessTerminationReason reason;
    cef_termination_status_t status;
};

// Any other termination reason falls back to TS_ABNORMAL_TERMINATION in TerminationOf.
constexpr TerminationEntry kTerminations[] = {
    {WEBKIT_WEB_PROCESS_CRASHED, TS_PROCESS_CRASHED},
    {WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT, TS_PROCESS_WAS_KILLED},
    {WEBKIT_WEB_PROCESS_TERMINATED_BY_API, TS_PROCESS_WAS_KILLED},
};

// option is one CEF_SCHEME_OPTION_* bit, and apply is the security manager registration made for
// it.
struct SchemeOptionEntry {
    int option;
    void (*apply)(WebKitSecurityManager*, const char*);
};

const SchemeOptionEntry kSchemeOptions[] = {
    {CEF_SCHEME_OPTION_LOCAL, webkit_security_manager_register_uri_scheme_as_local},
    {CEF_SCHEME_OPTION_DISPLAY_ISOLATED, webkit_security_manager_register_uri_scheme_as_display_isolated},
    {CEF_SCHEME_OPTION_SECURE, webkit_security_manager_register_uri_scheme_as_secure},
    {CEF_SCHEME_OPTION_CORS_ENABLED, webkit_security_manager_register_uri_scheme_as_cors_enabled},
};

struct FlagEntry {
    guint from;
    int to;
};

// Example: COPY|MOVE gives DRAG_OPERATION_COPY|DRAG_OPERATION_MOVE. GDK actions without a row
// contribute nothing.
constexpr FlagEntry kDragOperations[] = {
    {GDK_ACTION_COPY, DRAG_OPERATION_COPY},       {GDK_ACTION_LINK, DRAG_OPERATION_LINK},
    {GDK_ACTION_ASK, DRAG_OPERATION_GENERIC},     {GDK_ACTION_PRIVATE, DRAG_OPERATION_PRIVATE},
    {GDK_ACTION_MOVE, DRAG_OPERATION_MOVE},
};

// IMAGE and MEDIA both give CM_TYPEFLAG_MEDIA, and ORing makes the doubled bit harmless.
constexpr FlagEntry kMenuTypeFlags[] = {
    {WEBKIT_HIT_TEST_RESULT_CONTEXT_DOCUMENT, CM_TYPEFLAG_PAGE},
    {WEBKIT_HIT_TEST_RESULT_CONTEXT_LINK, CM_TYPEFLAG_LINK},
    {WEBKIT_HIT_TEST_RESULT_CONTEXT_IMAGE, CM_TYPEFLAG_MEDIA},
    {WEBKIT_HIT_TEST_RESULT_CONTEXT_MEDIA, CM_TYPEFLAG_MEDIA},
    {WEBKIT_HIT_TEST_RESULT_CONTEXT_SELECTION, CM_TYPEFLAG_SELECTION},
    {WEBKIT_HIT_TEST_RESULT_CONTEXT_EDITABLE, CM_TYPEFLAG_EDITABLE},
};

// Each table row is tested on its own, so one input bit may set several output bits, and several
// input bits may set the same one. An input of 0 gives 0.
template <size_t N>
int MapFlags(const FlagEntry (&table)[N], guint value) {
    int result = 0;
    for (const FlagEntry& entry : table) {
        if (value & entry.from) result |= entry.to;
    }
    return result;
}

}  // namespace

int DragOperationsOf(GdkDragAction actions) { return MapFlags(kDragOperations, static_cast<guint>(actions)); }

int MenuTypeFlagsOf(guint context) { return MapFlags(kMenuTypeFlags, context); }

cef_transition_type_t TransitionOf(WebKitNavigationType type) {
    for (const auto& entry : kTransitions) {
        if (entry.type == type) return static_cast<cef_transition_type_t>(entry.transition);
    }
    // Reached for any navigation type without a row.
    return TT_EXPLICIT;
}

cef_window_open_disposition_t DispositionOf(guint button, guint modifiers) {
    for (const auto& entry : kDispositions) {
        // A row with button 0 matches any button. When no row matches, as for a plain left click,
        // the link opens in the current tab.
        if ((entry.button == 0 || entry.button == button) && (modifiers & entry.modifiers) == entry.modifiers) {
            return entry.disposition;
        }
    }
    return WOD_CURRENT_TAB;
}

cef_errorcode_t LoadErrorOf(const GError* error) {
    // A null error has no domain to look up, so it counts as a generic failure.
    if (!error) return ERR_FAILED;
    for (const auto& entry : kLoadErrors) {
        if (error->domain == entry.domain() && error->code == entry.code) return entry.error;
    }
    return ERR_FAILED;
}

cef_errorcode_t CertificateErrorOf(GTlsCertificateFlags flags) {
    // Example: flags holding both EXPIRED and UNKNOWN_CA give ERR_CERT_DATE_INVALID, because the
    // expiry row comes first. Flags with no row, such as INSECURE or GENERIC_ERROR alone, give
    // ERR_CERT_INVALID.
    for (const auto& entry : kCertificateErrors) {
        if (flags & entry.flag) return entry.error;
    }
    return ERR_CERT_INVALID;
}

cef_termination_status_t TerminationOf(WebKitWebProcessTerminationReason reason) {
    for (const auto& entry : kTerminations) {
        if (entry.reason == reason) return entry.status;
    }
    return TS_ABNORMAL_TERMINATION;
}

void ApplySchemeOptions(WebKitSecurityManager* manager, const char* scheme, int options) {
    for (const auto& entry : kSchemeOptions) {
        // Every bit present in options makes its registration, so one scheme can be registered
        // several ways. Bits without a row are ignored.
        if (options & entry.option) entry.apply(manager, scheme);
    }
}

}  // namespace tables
}  // namespace webfw
