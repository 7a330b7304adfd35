/*
 * Drives the one call notice window that the process makes. Create builds the window from a fixed
 * control layout, and the constructor subscribes to two notifications whose handlers switch on
 * NOTI_TYPE, CALL_STATUS and action codes to set titles, visible and enabled controls, and the
 * window size. Two GLib timers receive the raw controller pointer: the call timer redraws the
 * elapsed time every second, and the ring timer re-raises the window every three seconds. Both
 * timers and both observers are removed in the destructor. Button presses are looked up in
 * kActions and posted as actions.
 */
#include "desktop/call_window.h"

#include <glib.h>

#include <chrono>

#include "desktop/native_notices.h"

namespace {

// Set once a controller exists: the process never makes a second one.
bool g_bMade = false;

constexpr int kMargin = 3;
constexpr int kPictureRadius = 28;

// One row per control. Rows with event type 1 carry a calling code and 0 as the connected code;
// rows with type 2 carry the reverse.
struct ActionRow {
    CallViewController::Control control;
    const char* name;
    int eventType;
    int callingAction;
    int connectedAction;
};

// ConnectedTransferButton and ConnectedTransferItem share a name and codes, so both post the same
// action.
constexpr ActionRow kActions[] = {
    {CallViewController::AnswerButton, "answerCall", 1, 1, 0},
    {CallViewController::RejectButton, "rejectCall", 1, 2, 0},
    {CallViewController::RingMuteItem, "ringMuteCall", 1, 3, 0},
    {CallViewController::RingingTransferItem, "transferRingCall", 1, 4, 0},
    {CallViewController::RingingVoicemailItem, "voicemailRingCall", 1, 5, 0},
    {CallViewController::HoldButton, "holdCall", 2, 0, 1},
    {CallViewController::HangupButton, "hangupCall", 2, 0, 2},
    {CallViewController::MuteItem, "muteCall", 2, 0, 3},
    {CallViewController::ConnectedTransferButton, "transferConnectionCall", 2, 0, 4},
    {CallViewController::ConnectedTransferItem, "transferConnectionCall", 2, 0, 4},
    {CallViewController::ConnectedVoicemailItem, "voicemailConnectionCall", 2, 0, 5},
    {CallViewController::UnHoldButton, "unholdCall", 2, 0, 6},
    {CallViewController::UnMuteItem, "unmuteCall", 2, 0, 7},
};

using C = CallViewController;

// Ringing controls go in RingingActionBox and the others in ConnectedGroup, which ApplySize shows
// only at the connected height. HoldButton and UnHoldButton share the title "Hold" and differ only
// in icon; ShowHold keeps exactly one of them visible.
ui::NoticeWindowConfig WindowConfig() {
    ui::NoticeWindowConfig config;
    config.title = "Incoming";
    config.frame = {0, 0, C::kWidth, C::kRingingHeight};
    config.controls = {
        {C::AnswerButton, "Answer", "call-start-symbolic", false, C::RingingActionBox},
        {C::RejectButton, "Reject", "call-stop-symbolic", false, C::RingingActionBox},
        {C::RingMuteItem, "Mute", "", true, C::RingingActionBox},
        {C::RingingTransferItem, "Transfer", "go-next-symbolic", true, C::RingingActionBox},
        {C::RingingVoicemailItem, "Voicemail", "mail-send-symbolic", true, C::RingingActionBox},
        {C::HoldButton, "Hold", "media-playback-pause-symbolic", false, C::ConnectedGroup},
        {C::UnHoldButton, "Hold", "media-playback-start-symbolic", false, C::ConnectedGroup},
        {C::HangupButton, "Hangup", "call-stop-symbolic", false, C::ConnectedGroup},
        {C::ConnectedTransferButton, "Transfer", "go-next-symbolic", false, C::ConnectedGroup},
        {C::ConnectedTransferItem, "", "", true, C::ConnectedGroup},
        {C::MuteItem, "Mute", "audio-volume-muted-symbolic", true, C::ConnectedGroup},
        {C::UnMuteItem, "UnMute", "audio-volume-high-symbolic", true, C::ConnectedGroup},
        {C::ConnectedVoicemailItem, "Voicemail", "mail-send-symbolic", true, C::ConnectedGroup},
    };
    return config;
}

// A steady clock keeps the elapsed call time unaffected by changes to the wall clock.
double SteadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Returning G_SOURCE_CONTINUE repeats the source until StopCallTimer removes it.
gboolean OnCallTimer(gpointer self) {
    static_cast<CallViewController*>(self)->CallTimerFunc();
    return G_SOURCE_CONTINUE;
}

gboolean OnRingTimer(gpointer self) {
    static_cast<CallViewController*>(self)->RingTimerFunc();
    return G_SOURCE_CONTINUE;
}

}  // namespace

// Returns null when a controller already exists, when there is no toolkit, or when the window
// cannot be made. The flag is set only after the window exists, so a failed attempt can be
// retried.
std::unique_ptr<CallViewController> CallViewController::Create() {
    notices::Log("CallViewController - init");
    ui::Toolkit* toolkit = ui::Current();
    if (g_bMade || !toolkit) return nullptr;
    std::unique_ptr<ui::NoticeWindow> window = toolkit->CreateNoticeWindow(WindowConfig());
    if (!window) return nullptr;
    g_bMade = true;
    return std::unique_ptr<CallViewController>(new CallViewController(std::move(window)));
}

void CallViewController::AllowAnotherForTesting() { g_bMade = false; }

// The handlers capture this, so the observer tokens are kept and removed in the destructor. The
// window starts hidden until a message shows it.
CallViewController::CallViewController(std::unique_ptr<ui::NoticeWindow> window)
    : m_window(std::move(window)), m_clock(SteadySeconds) {
    m_window->SetActionHandler([this](int id) { PerformAction(static_cast<Control>(id)); });
    ui::NotificationCenter& center = ui::Current()->Notifications();
    m_nObservers[0] = center.AddObserver(kCallViewInfoNotification,
                                         [this](const std::string&, const ui::UserInfo& info) { HandleCallViewInfo(info); });
    m_nObservers[1] = center.AddObserver(
        kKeyWindowCallViewInfoNotification,
        [this](const std::string&, const ui::UserInfo& info) { HandleKeyWindowCallViewInfo(info); });
    notices::Log("registered with CallViewInfoNotification idGen %d ", 0);
    m_window->Hide();
}

// Timers go first so that no tick runs on a destroyed controller; observers are removed only while
// a toolkit still exists.
CallViewController::~CallViewController() {
    StopTimers();
    if (ui::Toolkit* toolkit = ui::Current()) {
        for (int token : m_nObservers) toolkit->Notifications().RemoveObserver(token);
    }
}

// The id is reset to 0, so stopping twice does nothing the second time.
void CallViewController::StopCallTimer() {
    if (m_nCallTimer) g_source_remove(m_nCallTimer);
    m_nCallTimer = 0;
}

void CallViewController::StopRingTimer() {
    if (m_nRingTimer) g_source_remove(m_nRingTimer);
    m_nRingTimer = 0;
}

void CallViewController::StopTimers() {
    StopCallTimer();
    StopRingTimer();
}

// Restarting resets the start time, so the display counts from zero; the first tick comes after
// one second.
void CallViewController::StartCallTimer() {
    StopCallTimer();
    m_dCallStart = m_clock();
    m_nCallTimer = g_timeout_add_seconds(1, OnCallTimer, this);
}

void CallViewController::StartRingTimer() {
    StopRingTimer();
    m_nRingTimer = g_timeout_add_seconds(3, OnRingTimer, this);
}

// The window keeps its position while width and height are fixed, and the connected controls are
// shown only at kConnectedHeight.
void CallViewController::ApplySize(int height) {
    ui::Rect frame = m_window->Frame();
    frame.width = kWidth;
    frame.height = height;
    m_window->SetFrame(frame);
    // The connected controls lie below the ringing ones: the ringing size leaves them out.
    m_window->SetGroupVisible(ConnectedGroup, height == kConnectedHeight);
}

// The current frame size is used, so ApplySize must run first; both handlers call it before this.
void CallViewController::PlaceAndRaise() {
    ui::Rect frame = m_window->Frame();
    m_window->SetFrame(notices::TopRight(notices::WorkArea(), frame.width, frame.height, kMargin, 0, 0));
    m_window->Raise();
    if (ui::Toolkit* toolkit = ui::Current()) toolkit->App().Activate();
}

// Without NAME, neither line changes, not even the number. For type 1 the name is prefixed with
// the calling-from text.
void CallViewController::CallerLines(const ui::UserInfo& info, int notiType) {
    if (!notices::Has(info, "NAME")) return;
    std::string name = notices::Text(info, "NAME");
    std::string number = notices::Text(info, "NUMBER");
    m_window->SetLine(0, notiType == 1 ? m_strLangCallingFrom + " " + name : name);
    m_window->SetLine(1, number);
    notices::Log("caller_name:%s number:%s", name.c_str(), number.c_str());
}

void CallViewController::ShowHold(bool hold) {
    m_window->SetControlVisible(HoldButton, hold);
    m_window->SetControlVisible(UnHoldButton, !hold);
}

// Connected action 7 keeps the ring timer running; any other value stops it along with the call
// timer.
void CallViewController::Close(int connectedAction) {
    m_window->Hide();
    StopCallTimer();
    if (connectedAction != 7) StopRingTimer();
}

// Type 3 hides the window and stops both timers; type 2 only forwards the message. Types 1, 5 and
// 4 adjust controls, and then the status decides the layout: 0 closes, 2 and 3 show the ringing
// layout with the ring timer, and 4 shows the connected layout with the call timer. Other statuses
// stop after the control changes. Statuses 2 to 4 end by reposting the message as
// kIMInfoNotification.
void CallViewController::HandleCallViewInfo(const ui::UserInfo& info) {
    const int t = notices::Number(info, "NOTI_TYPE");
    const int s = notices::Number(info, "CALL_STATUS");
    const int a = notices::Number(info, "EVENT_CONNECTED_ACTION_TYPE");
    notices::Log("handleCallViewInfo ----");
    notices::Log("message noti_type:%d call_status:%d event_connected_action_type:%d", t, s, a);
    // Hangup is re-enabled by every message; type 5 disables it again further down.
    m_window->SetControlEnabled(HangupButton, true);
    if (t == 3) {
        m_window->Hide();
        StopTimers();
        m_strLangIMVisible = "0";
        return;
    }
    if (t == 2) {
        m_strLangIMVisible = "1";
        notices::Post(kIMInfoNotification, info);
        return;
    }
    if (t == 1) {
        m_window->SetControlEnabled(ConnectedTransferButton, true);
        m_window->SetControlEnabled(HoldButton, true);
        m_window->SetControlEnabled(HangupButton, true);
        // Type 1 with status 0 closes before the ringing items are shown.
        if (s == 0) return Close(a);
        if (s == 4) {
            m_window->SetTitle(m_strLangConnected);
            ShowHold(true);
        } else {
            m_window->SetTitle(m_strLangIncoming);
        }
        m_window->SetControlVisible(RingingTransferItem, true);
        m_window->SetControlVisible(RingingVoicemailItem, true);
    } else if (t == 5) {
        m_window->SetControlEnabled(ConnectedTransferButton, true);
        m_window->SetControlEnabled(HoldButton, true);
        if (s != 0) {
            m_window->SetTitle(m_strLangIncoming);
            m_window->SetControlVisible(RingingTransferItem, true);
            m_window->SetControlVisible(RingingVoicemailItem, true);
        }
        // The transfer button enabled above ends up disabled for type 5, so of the three only
        // HoldButton stays enabled.
        m_window->SetControlEnabled(ConnectedTransferButton, false);
        m_window->SetControlVisible(ConnectedTransferItem, false);
        m_window->SetControlEnabled(HangupButton, false);
        ShowHold(true);
    } else if (t == 4) {
        m_window->SetControlEnabled(ConnectedTransferButton, false);
        m_window->SetControlEnabled(HoldButton, false);
        for (Control hidden : {ConnectedTransferItem, MuteItem, UnMuteItem, RingingTransferItem, RingingVoicemailItem})
            m_window->SetControlVisible(hidden, false);
        m_window->SetTitle(m_strLangConferenceCall);
    }
    // Type 1 has already returned on status 0, so this covers the remaining types.
    if (t != 1 && s == 0) return Close(a);
    if (s != 2 && s != 3 && s != 4) return;
    notices::Log("handleCallViewInfo000 called - not isKeyWindow");
    // Status 4 stops the ring timer and restarts the call timer from zero. Statuses 2 and 3
    // restart the ring timer and leave the call timer alone.
    if (s == 4) {
        StopTimers();
        StartCallTimer();
        ApplySize(kConnectedHeight);
    } else {
        StartRingTimer();
        ApplySize(kRingingHeight);
        m_window->SetGroupVisible(RingingActionBox, true);
        ShowHold(true);
    }
    // Placement runs after sizing so that the top-right position uses the new height.
    PlaceAndRaise();
    notices::Log("message:%s", notices::Text(info, "message").c_str());
    if (s == 4) {
        if (notices::Has(info, "NAME")) {
            m_window->SetLine(0, notices::Text(info, "NAME"));
            m_window->SetGroupVisible(RingingActionBox, false);
        }
    } else {
        CallerLines(info, t);
    }
    notices::ApplyPicture(*m_window, info);
    notices::Log("handleCallViewInfo000 - ring ringback ");
    notices::Post(kIMInfoNotification, info);
}

// A message carrying NOTI_ANSWER holds texts: it retitles the controls, caches the strings used in
// titles and lines, and returns. Otherwise it works like HandleCallViewInfo, except that status 0
// dispatches on the confirmed action, status 4 neither raises nor reposts, and statuses 2 and 3
// act only while IMVisible() holds.
void CallViewController::HandleKeyWindowCallViewInfo(const ui::UserInfo& info) {
    notices::Log("handleKeyWindowCallViewInfo ----");
    if (notices::Has(info, "NOTI_ANSWER")) {
        auto text = [&](const char* key) { return notices::Text(info, key); };
        m_window->SetTitle(text("NOTI_INCOMING"));
        m_window->SetControlTitle(AnswerButton, text("NOTI_ANSWER"));
        m_window->SetControlTitle(RejectButton, text("NOTI_REJECT"));
        m_window->SetControlTitle(RingingTransferItem, text("NOTI_TRANSFER"));
        m_window->SetControlTitle(ConnectedTransferButton, text("NOTI_TRANSFER"));
        m_window->SetControlTitle(RingingVoicemailItem, text("NOTI_VOICEMAIL"));
        m_window->SetControlTitle(ConnectedVoicemailItem, text("NOTI_VOICEMAIL"));
        m_window->SetControlTitle(HoldButton, text("NOTI_HOLD"));
        m_window->SetControlTitle(UnHoldButton, text("NOTI_HOLD"));
        m_window->SetControlTitle(HangupButton, text("NOTI_HANGUP"));
        m_window->SetControlTitle(MuteItem, text("NOTI_MUTE"));
        m_window->SetControlTitle(UnMuteItem, text("NOTI_UNMUTE"));
        // Each cached string gets a trailing space here.
        m_strLangCallingFrom = text("NOTI_CALLING_FROM") + " ";
        m_strLangNoInformation = text("NOTI_NO_INFORMATION") + " ";
        m_strLangIncoming = text("NOTI_INCOMING") + " ";
        m_strLangConferenceCall = text("NOTI_CONF_CALL") + " ";
        m_strLangConnected = text("NOTI_CONNECTED") + " ";
        notices::Log("noti_answer:%s noti_reject:%s", text("NOTI_ANSWER").c_str(), text("NOTI_REJECT").c_str());
        notices::Post(kKeyWindowIMInfoNotification, info);
        return;
    }
    notices::Log("noti_answer is no");
    const int t = notices::Number(info, "NOTI_TYPE");
    const int s = notices::Number(info, "CALL_STATUS");
    const int a = notices::Number(info, "EVENT_CONNECTED_ACTION_TYPE");
    const int r = notices::Number(info, "EVENT_CALLING_ACTION_TYPE");
    // Unlike HandleCallViewInfo, type 3 is also forwarded, as kKeyWindowIMInfoNotification.
    if (t == 3) {
        m_window->Hide();
        StopTimers();
        notices::Post(kKeyWindowIMInfoNotification, info);
        m_strLangIMVisible = "0";
        return;
    }
    // Unlike the other handler, type 2 leaves m_strLangIMVisible unchanged.
    if (t == 2) {
        notices::Post(kKeyWindowIMInfoNotification, info);
        return;
    }
    if (t == 1 && s != 0) {
        m_window->SetTitle(s == 4 ? m_strLangConnected : m_strLangIncoming);
        m_window->SetControlVisible(RingingTransferItem, true);
        m_window->SetControlVisible(RingingVoicemailItem, true);
        for (Control enabled : {ConnectedTransferButton, HoldButton, HangupButton})
            m_window->SetControlEnabled(enabled, true);
    } else if (t == 5) {
        if (s != 0) {
            m_window->SetTitle(m_strLangIncoming);
            m_window->SetControlVisible(RingingTransferItem, true);
            m_window->SetControlVisible(RingingVoicemailItem, true);
            m_window->SetControlEnabled(HoldButton, true);
        }
        m_window->SetControlEnabled(ConnectedTransferButton, false);
        m_window->SetControlVisible(ConnectedTransferItem, false);
        m_window->SetControlEnabled(HangupButton, false);
        ShowHold(true);
    } else if (t == 4) {
        m_window->SetControlEnabled(ConnectedTransferButton, false);
        m_window->SetControlEnabled(HoldButton, false);
        for (Control hidden : {ConnectedTransferItem, RingingTransferItem, RingingVoicemailItem})
            m_window->SetControlVisible(hidden, false);
        m_window->SetTitle(m_strLangConferenceCall);
    }
    // With connected action 1, UnHoldButton shows; with 6, HoldButton; with 3, UnMuteItem; with 7,
    // MuteItem. Connected action 4, or calling action 4, only logs. Any other value hides the
    // window and stops both timers.
    if (s == 0) {
        // A confirmed action of the call.
        switch (a) {
            case 1: ShowHold(false); return;
            case 6: ShowHold(true); return;
            case 3:
                m_window->SetControlVisible(MuteItem, false);
                m_window->SetControlVisible(UnMuteItem, true);
                return;
            case 7:
                m_window->SetControlVisible(MuteItem, true);
                m_window->SetControlVisible(UnMuteItem, false);
                return;
            case 4: notices::Log("handleKeyWindowCallViewInfo_Trans(Connected) ----"); return;
            default:
                if (r == 4) {
                    notices::Log("handleKeyWindowCallViewInfo_Trans(Calling) ----");
                    return;
                }
                m_window->Hide();
                StopTimers();
                notices::Log("handleKeyWindowCallViewInfo001 return ----");
                return;
        }
    }
    // This matches the connected layout of HandleCallViewInfo but neither raises the window nor
    // reposts the message.
    if (s == 4) {
        StopTimers();
        StartCallTimer();
        ApplySize(kConnectedHeight);
        if (notices::Has(info, "NAME")) m_window->SetLine(0, notices::Text(info, "NAME"));
        m_window->SetGroupVisible(RingingActionBox, false);
        return;
    }
    if ((s == 2 || s == 3) && IMVisible()) {
        notices::Log("handleKeyWindowCallViewInfo0022 called - not isKeyWindow");
        ApplySize(kRingingHeight);
        m_window->SetGroupVisible(RingingActionBox, true);
        ShowHold(true);
        PlaceAndRaise();
        notices::Log("message:%s", notices::Text(info, "message").c_str());
        CallerLines(info, t);
        notices::ApplyPicture(*m_window, info);
        notices::Post(kIMInfoNotification, info);
    }
}

// A negative difference is clamped to 0. For example, 3725 seconds gives 1 h, 2 min and 5 s, shown
// as "01:02:05"; hours do not wrap, so 100 hours shows as "100:00:00".
void CallViewController::CallTimerFunc() {
    long elapsed = static_cast<long>(m_clock() - m_dCallStart);
    if (elapsed < 0) elapsed = 0;
    char text[32];
    snprintf(text, sizeof text, "%02ld:%02ld:%02ld", elapsed / 3600, (elapsed % 3600) / 60, elapsed % 60);
    m_window->SetLine(1, text);
}

// Each tick raises the window and activates the app again, so a ringing call stays in front.
void CallViewController::RingTimerFunc() {
    m_window->Raise();
    if (ui::Toolkit* toolkit = ui::Current()) toolkit->App().Activate();
}

// The first row for the control is used; an id with no row posts nothing.
void CallViewController::PerformAction(Control control) {
    for (const ActionRow& row : kActions) {
        if (row.control != control) continue;
        notices::Log("%s called", row.name);
        notices::PostAction(notices::Action(1, row.eventType, row.callingAction, row.connectedAction, "0", 0));
        return;
    }
}
