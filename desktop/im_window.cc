/*
 * Drives the one instant-message notice window from two notifications passed on by the call
 * window. HandleIMInfo records call notices (types 1, 4 and 5 mark the call view visible, and type
 * 3 hides and resets) and shows any other message 500 pixels up beside the call window, kept
 * above. HandleKeyWindowIMInfo either stores localised button and title texts or shows the
 * message, but only while a conversation id is known. That id, in m_strLangConvID, is the state
 * both handlers and the buttons share: Open posts it and clears it, and Close posts "0".
 */
#include "desktop/im_window.h"

#include "desktop/native_notices.h"

namespace {

// Set once a window is made and cleared only by AllowAnotherForTesting, so every later Create in
// the process gives null.
bool g_bMade = false;

constexpr int kMargin = 3;
// The non-key handler's notice goes this far up (and is kept inside the work area).
constexpr int kNonKeyRise = 500;

}  // namespace

std::unique_ptr<IMController> IMController::Create() {
    notices::Log("IMController - init");
    ui::Toolkit* toolkit = ui::Current();
    // g_bMade is set only after the window exists, so a failed window creation allows another try.
    if (g_bMade || !toolkit) return nullptr;
    ui::NoticeWindowConfig config;
    config.title = "Instant message";
    config.frame = {0, 0, kWidth, kHeight};
    config.controls = {{OpenButton, "Open", "mail-read-symbolic", false, 0},
                       {CloseButton, "Close", "window-close-symbolic", false, 0}};
    std::unique_ptr<ui::NoticeWindow> window = toolkit->CreateNoticeWindow(config);
    if (!window) return nullptr;
    g_bMade = true;
    return std::unique_ptr<IMController>(new IMController(std::move(window)));
}

void IMController::AllowAnotherForTesting() { g_bMade = false; }

// Both handlers capture this; the destructor removes the observers, so notices stop when the
// object goes. The window starts hidden.
IMController::IMController(std::unique_ptr<ui::NoticeWindow> window) : m_window(std::move(window)) {
    m_window->SetActionHandler([this](int id) {
        if (id == OpenButton) OpenConversation();
        if (id == CloseButton) CloseIM();
    });
    ui::NotificationCenter& center = ui::Current()->Notifications();
    m_nObservers[0] =
        center.AddObserver(kIMInfoNotification, [this](const std::string&, const ui::UserInfo& info) { HandleIMInfo(info); });
    m_nObservers[1] = center.AddObserver(
        kKeyWindowIMInfoNotification, [this](const std::string&, const ui::UserInfo& info) { HandleKeyWindowIMInfo(info); });
    notices::Log("registered with IMInfoNotification idIMGen %d ", 0);
    m_window->Hide();
}

IMController::~IMController() {
    if (ui::Toolkit* toolkit = ui::Current()) {
        for (int token : m_nObservers) toolkit->Notifications().RemoveObserver(token);
    }
}

// Type 6 takes the administrator title, 4 the SMS title and 3 the instant-message title; any other
// type keeps the current title.
void IMController::TitleByType(const ui::UserInfo& info) {
    switch (notices::Number(info, "IM_TYPE")) {
        case 6: m_window->SetTitle(m_strLangTitleAdmin); break;
        case 4: m_window->SetTitle(m_strLangTitleSMS); break;
        case 3: m_window->SetTitle(m_strLangTitleIM); break;
        default: break;
    }
}

// Without a NAME key both lines keep their previous text.
void IMController::MessageLines(const ui::UserInfo& info) {
    if (!notices::Has(info, "NAME")) return;
    m_window->SetLine(0, notices::Text(info, "NAME"));
    m_window->SetLine(1, notices::Text(info, "IM_TEXT"));
}

// left and up go with the size and margin to notices::TopRight to place the frame within the work
// area. The notice's CONV_ID, when present, becomes the id that key-window notices and the Open
// button then use.
void IMController::ShowAt(int left, int up, const ui::UserInfo& info) {
    m_window->SetFrame(notices::TopRight(notices::WorkArea(), kWidth, kHeight, kMargin, left, up));
    m_window->Raise();
    if (ui::Toolkit* toolkit = ui::Current()) toolkit->App().Activate();
    MessageLines(info);
    notices::ApplyPicture(*m_window, info);
    if (notices::Has(info, "CONV_ID")) m_strLangConvID = notices::Text(info, "CONV_ID");
}

void IMController::HandleIMInfo(const ui::UserInfo& info) {
    notices::Log("handleIMInfo ----");
    const int t = notices::Number(info, "NOTI_TYPE");
    // Type 3 ends the call: the conversation and the call view are forgotten and the notice hides.
    if (t == 3) {
        m_strLangConvID = "0";
        m_strLangCallViewVisible = "0";
        m_window->Hide();
        return;
    }
    // Types 1, 4 and 5 only record that the call view is up; an id of "0" becomes "1" so that
    // later key-window notices are shown.
    if (t == 1 || t == 4 || t == 5) {
        if (m_strLangConvID == "0") m_strLangConvID = "1";
        m_strLangCallViewVisible = "1";
        return;
    }
    notices::Log("===== _myLangConvIDTextField :%s", m_strLangConvID.c_str());
    TitleByType(info);
    // The application is in the background: above everything, even a screen saver.
    m_window->SetKeepAbove(true);
    notices::Log("message:%s", notices::Text(info, "message").c_str());
    ShowAt(kBesideCallWindow, kNonKeyRise, info);
}

void IMController::HandleKeyWindowIMInfo(const ui::UserInfo& info) {
    notices::Log("handleKeyWindowIMInfo ----");
    if (notices::Has(info, "NOTI_OPEN")) {
        m_window->SetControlTitle(OpenButton, notices::Text(info, "NOTI_OPEN"));
        m_window->SetControlTitle(CloseButton, notices::Text(info, "NOTI_CLOSE"));
        m_strLangTitleIM = notices::Text(info, "NOTI_TITLE_IM") + " ";
        m_strLangTitleSMS = notices::Text(info, "NOTI_TITLE_SMS") + " ";
        m_strLangTitleAdmin = notices::Text(info, "NOTI_TITLE_ADMIN") + " ";
        return;
    }
    TitleByType(info);
    if (notices::Number(info, "NOTI_TYPE") == 3) {
        m_strLangConvID = "0";
        m_window->Hide();
        return;
    }
    // With no known conversation, the message is not shown.
    if (m_strLangConvID == "0") {
        notices::Log("ConvID is 0 return");
        return;
    }
    ShowAt(CallViewVisible() ? kBesideCallWindow : 0, 0, info);
}

// Posts the current id and then forgets it, so key-window notices show nothing until a new id
// arrives.
void IMController::OpenConversation() {
    notices::Log("openConversation called");
    notices::PostAction(notices::Action(2, 3, 0, 0, m_strLangConvID, 1));
    m_window->Hide();
    m_strLangConvID = "0";
}

// Posts the same action kind with id "0" and a different last value; unlike Open, it keeps the
// conversation id.
void IMController::CloseIM() {
    notices::Log("closeIM called");
    notices::PostAction(notices::Action(2, 3, 0, 0, "0", 2));
    m_window->Hide();
}
