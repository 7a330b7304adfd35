#pragma once
// The native call window: while a call rings or runs, a small window at the top right of the work
// area shows the caller's name, number and picture and the buttons to answer, reject, hold, hang
// up, mute, transfer or send to voice mail. Every change comes from the page's notices
// (CallViewInfoNotification, or KeyWindowCallViewInfoNotification while the application has the
// focus); instant-message notices go on to the instant-message window. A click posts
// CallViewActionNotification and changes nothing until the page confirms it. At most one
// controller is ever made in a process. UI thread only; the timers run on the GLib main context.
#include <functional>
#include <memory>
#include <string>

#include "platform/ui/notice_window.h"
#include "platform/ui/notification_center.h"

class CallViewController {
public:
    enum Control {
        AnswerButton = 1,
        RejectButton,
        RingMuteItem,
        RingingTransferItem,
        RingingVoicemailItem,
        HoldButton,
        UnHoldButton,
        HangupButton,
        ConnectedTransferButton,
        ConnectedTransferItem,
        MuteItem,
        UnMuteItem,
        ConnectedVoicemailItem,
    };
    enum Group { ConnectedGroup = 0, RingingActionBox = 1 };
    static constexpr int kWidth = 348;
    static constexpr int kRingingHeight = 88;
    static constexpr int kConnectedHeight = 123;

    // The controller with its window from the registered toolkit; null when one was made before
    // in this process (also after it was destroyed) or the toolkit makes no window.
    static std::unique_ptr<CallViewController> Create();
    ~CallViewController();
    CallViewController(const CallViewController&) = delete;
    CallViewController& operator=(const CallViewController&) = delete;

    void HandleCallViewInfo(const ui::UserInfo& info);
    void HandleKeyWindowCallViewInfo(const ui::UserInfo& info);
    void CallTimerFunc();
    void RingTimerFunc();
    // The action of a control, as its click.
    void PerformAction(Control control);

    ui::NoticeWindow& Window() { return *m_window; }
    bool CallTimerRunning() const { return m_nCallTimer != 0; }
    bool RingTimerRunning() const { return m_nRingTimer != 0; }
    bool IMVisible() const { return m_strLangIMVisible == "1"; }
    // Seconds of a steady clock; tests set their own.
    void SetClockForTesting(std::function<double()> clock) { m_clock = std::move(clock); }
    static void AllowAnotherForTesting();

private:
    explicit CallViewController(std::unique_ptr<ui::NoticeWindow> window);
    void StopTimers();
    void StopCallTimer();
    void StopRingTimer();
    void StartCallTimer();
    void StartRingTimer();
    void ApplySize(int height);
    void PlaceAndRaise();
    void CallerLines(const ui::UserInfo& info, int notiType);
    void ShowHold(bool hold);
    void Close(int connectedAction);

    std::unique_ptr<ui::NoticeWindow> m_window;
    int m_nObservers[2] = {0, 0};
    unsigned m_nCallTimer = 0;
    unsigned m_nRingTimer = 0;
    double m_dCallStart = 0;
    std::function<double()> m_clock;
    // Localised texts, each followed by one blank.
    std::string m_strLangCallingFrom = "Calling from ";
    std::string m_strLangNoInformation = "No information ";
    std::string m_strLangIncoming = "Incoming ";
    std::string m_strLangConferenceCall = "Conference call ";
    std::string m_strLangConnected = "Connected ";
    // "1" while an instant-message notice was passed on by the non-key handler.
    std::string m_strLangIMVisible = "0";
};
