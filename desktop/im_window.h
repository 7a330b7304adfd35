#pragma once
// The native instant-message window: announces an incoming instant message, text message or
// administrator message (sender, text, picture) near the top right of the work area, left of where
// the call window stands, with a button to open the conversation in the page and one to close the
// notice. It hears only the notices the call window passes on (IMInfoNotification,
// KeyWindowIMInfoNotification) and posts CallViewActionNotification. At most one controller is
// ever made in a process. UI thread only.
#include <memory>
#include <string>

#include "platform/ui/notice_window.h"
#include "platform/ui/notification_center.h"

class IMController {
public:
    enum Control { OpenButton = 1, CloseButton };
    static constexpr int kWidth = 348;
    static constexpr int kHeight = 88;
    // The call window's width and a gap: how far left of the call window's place this one goes.
    static constexpr int kBesideCallWindow = 353;

    // Null when one was made before in this process (also after it was destroyed).
    static std::unique_ptr<IMController> Create();
    ~IMController();
    IMController(const IMController&) = delete;
    IMController& operator=(const IMController&) = delete;

    void HandleIMInfo(const ui::UserInfo& info);
    void HandleKeyWindowIMInfo(const ui::UserInfo& info);
    void OpenConversation();
    void CloseIM();

    ui::NoticeWindow& Window() { return *m_window; }
    const std::string& ConvId() const { return m_strLangConvID; }
    bool CallViewVisible() const { return m_strLangCallViewVisible == "1"; }
    static void AllowAnotherForTesting();

private:
    explicit IMController(std::unique_ptr<ui::NoticeWindow> window);
    void TitleByType(const ui::UserInfo& info);
    void MessageLines(const ui::UserInfo& info);
    void ShowAt(int left, int up, const ui::UserInfo& info);

    std::unique_ptr<ui::NoticeWindow> m_window;
    int m_nObservers[2] = {0, 0};
    // The shown message's conversation ("0": none; a key-window notice then shows nothing).
    std::string m_strLangConvID = "0";
    // "1" once a call notice was passed on, "0" after hide.
    std::string m_strLangCallViewVisible = "0";
    std::string m_strLangTitleIM = "Instant message ";
    std::string m_strLangTitleSMS = "SMS ";
    std::string m_strLangTitleAdmin = "Administrator message ";
};
