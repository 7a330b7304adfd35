// The native call and instant-message windows' logic on the fake toolkit: the page's notices
// through PostNotiInfo, the windows' states and placement, and the actions they post.
#include <gtest/gtest.h>


#include <string>
#include <vector>

#include "desktop/call_window.h"
#include "desktop/im_window.h"
#include "desktop/native_notices.h"
#include "platform/ui/fake/fake_toolkit.h"

namespace {

using C = CallViewController;

// Each case gets a fresh fake toolkit and one call controller and one message controller. Every
// window action and message notice the controllers post is recorded here, so the cases can check
// the window state and the posted traffic side by side.
class NoticeWindows : public ::testing::Test {
protected:
    // The per-controller gates are reopened before each Create, because Create hands out at most
    // one controller of each kind. The clock is replaced so that moving `now` drives the call
    // timer.
    void SetUp() override {
        // The frame checks take x from the 1920 width and y from the 27 offset of the second
        // rectangle, so that rectangle acts as the work area the windows are placed in.
        toolkit.screen = {{0, 0, 1920, 1080}, {0, 27, 1920, 1053}};
        CallViewController::AllowAnotherForTesting();
        IMController::AllowAnotherForTesting();
        call = CallViewController::Create();
        im = IMController::Create();
        ASSERT_TRUE(call && im);
        // The lambda reads `now` at each tick rather than copying it. Changing `now` between
        // CallTimerFunc calls is therefore what makes the elapsed time advance.
        call->SetClockForTesting([this] { return now; });
        // Both observers capture `this`, so TearDown removes them by token before the fixture is
        // destroyed.
        actionToken = toolkit.Notifications().AddObserver(
            kCallViewActionNotification, [this](const std::string&, const ui::UserInfo& info) { actions.push_back(info); });
        imToken = toolkit.Notifications().AddObserver(
            kIMInfoNotification, [this](const std::string&, const ui::UserInfo&) { ++imNotices; });
    }
    void TearDown() override {
        toolkit.Notifications().RemoveObserver(actionToken);
        toolkit.Notifications().RemoveObserver(imToken);
    }
    // The page's notice, posted while the application is active (key window) or not.
    void Notice(const std::string& json, bool active) {
        // The active flag changes how a notice is handled. Localisation is taken only while
        // active, the application is activated only while inactive, and message notices and
        // hide-all behave differently for each.
        toolkit.app.active = active;
        EXPECT_TRUE(PostNotiInfo(json));
    }
    // The cast relies on the fake toolkit creating FakeNoticeWindow objects for both controllers.
    ui::FakeNoticeWindow& CallWindow() { return static_cast<ui::FakeNoticeWindow&>(call->Window()); }
    ui::FakeNoticeWindow& IMWindow() { return static_cast<ui::FakeNoticeWindow&>(im->Window()); }

    ui::FakeToolkit toolkit;
    std::unique_ptr<CallViewController> call;
    std::unique_ptr<IMController> im;
    std::vector<ui::UserInfo> actions;
    int imNotices = 0;
    int actionToken = 0;
    int imToken = 0;
    // The clock starts at 1000. Adding 59.7 shows "00:00:59" because part seconds are dropped, and
    // 1000 + 3600 shows "01:00:00".
    double now = 1000;
};

TEST_F(NoticeWindows, OnlyOneControllerOfEachEver) {
    EXPECT_EQ(CallViewController::Create(), nullptr);
    EXPECT_EQ(IMController::Create(), nullptr);
    // Destroying the controllers does not reopen the gate; only AllowAnotherForTesting does.
    call.reset();
    im.reset();
    EXPECT_EQ(CallViewController::Create(), nullptr);
    EXPECT_EQ(IMController::Create(), nullptr);
}

TEST_F(NoticeWindows, RingingThenConnectedThenClosed) {
    EXPECT_FALSE(CallWindow().visible);
    Notice(R"({"NOTI_TYPE":1,"CALL_STATUS":"2","NAME":"Ann","NUMBER":"200"})", false);
    ui::FakeNoticeWindow& window = CallWindow();
    EXPECT_TRUE(window.visible);
    // Top right of the work area, 3 pixels in, at the ringing size.
    EXPECT_EQ(window.frame, (ui::Rect{1920 - 348 - 3, 27 + 3, 348, 88}));
    EXPECT_EQ(window.title, "Incoming ");
    EXPECT_EQ(window.lines[0], "Calling from  Ann");
    EXPECT_EQ(window.lines[1], "200");
    EXPECT_TRUE(window.defaultPicture);
    EXPECT_TRUE(window.Shows(C::AnswerButton));
    EXPECT_FALSE(window.Shows(C::HangupButton));
    EXPECT_TRUE(call->RingTimerRunning());
    // A call notice is also passed on to the message controller, which posts one message notice.
    EXPECT_EQ(imNotices, 1);
    // The application is activated once because the notice arrived while it was inactive.
    EXPECT_EQ(toolkit.app.activations, 1);

    // A tick of the ring timer raises the window again: one raise from showing it plus one from
    // the tick.
    call->RingTimerFunc();
    EXPECT_EQ(window.raises, 2);

    // CALL_STATUS is accepted both as a number and as a string, as with "2" above. The connected
    // layout is taller: 123 instead of 88.
    Notice(R"({"NOTI_TYPE":1,"CALL_STATUS":4,"NAME":"Ann"})", false);
    EXPECT_EQ(window.frame, (ui::Rect{1920 - 348 - 3, 27 + 3, 348, 123}));
    EXPECT_EQ(window.title, "Connected ");
    EXPECT_EQ(window.lines[0], "Ann");
    EXPECT_FALSE(window.Shows(C::AnswerButton));
    EXPECT_TRUE(window.Shows(C::HangupButton));
    EXPECT_TRUE(window.Shows(C::HoldButton));
    EXPECT_FALSE(window.Shows(C::UnHoldButton));
    EXPECT_TRUE(call->CallTimerRunning());
    EXPECT_FALSE(call->RingTimerRunning());
    // 59.7 seconds elapsed is shown truncated to 59.
    now += 59.7;
    call->CallTimerFunc();
    EXPECT_EQ(window.lines[1], "00:00:59");
    now = 1000 + 3600;
    call->CallTimerFunc();
    EXPECT_EQ(window.lines[1], "01:00:00");

    // Hold confirmed while active; then the hang-up confirmed closes the window.
    Notice(R"({"NOTI_TYPE":1,"CALL_STATUS":0,"EVENT_CONNECTED_ACTION_TYPE":1})", true);
    EXPECT_FALSE(window.Shows(C::HoldButton));
    EXPECT_TRUE(window.Shows(C::UnHoldButton));
    EXPECT_TRUE(window.visible);
    Notice(R"({"NOTI_TYPE":1,"CALL_STATUS":0,"EVENT_CONNECTED_ACTION_TYPE":3})", true);
    EXPECT_TRUE(window.Shows(C::UnMuteItem));
    EXPECT_FALSE(window.Shows(C::MuteItem));
    Notice(R"({"NOTI_TYPE":1,"CALL_STATUS":0,"EVENT_CALLING_ACTION_TYPE":4})", true);
    EXPECT_TRUE(window.visible);
    // Connected action 2 is the hang-up confirmation. It hides the window and stops the call
    // timer, while the earlier hold (1), mute (3) and calling action 4 left the window visible.
    Notice(R"({"NOTI_TYPE":1,"CALL_STATUS":0,"EVENT_CONNECTED_ACTION_TYPE":2})", true);
    EXPECT_FALSE(window.visible);
    EXPECT_FALSE(call->CallTimerRunning());
}

TEST_F(NoticeWindows, ConnectedWithoutNameKeepsRingingControls) {
    Notice(R"({"NOTI_TYPE":1,"CALL_STATUS":3,"NAME":"Bo","NUMBER":"7"})", false);
    // Without a NAME, status 4 keeps the ringing layout and the text from the earlier ringing
    // notice.
    Notice(R"({"NOTI_TYPE":1,"CALL_STATUS":4})", false);
    EXPECT_TRUE(CallWindow().Shows(C::AnswerButton));
    EXPECT_EQ(CallWindow().lines[0], "Calling from  Bo");
    // Hide everything; text that is no JSON object closes through the zero values.
    Notice(R"({"NOTI_TYPE":3})", false);
    EXPECT_FALSE(CallWindow().visible);
    EXPECT_FALSE(call->CallTimerRunning());
    Notice(R"({"NOTI_TYPE":1,"CALL_STATUS":2})", false);
    EXPECT_TRUE(CallWindow().visible);
    Notice("not json", false);
    EXPECT_FALSE(CallWindow().visible);
}

TEST_F(NoticeWindows, ConferenceAndNoTransferLayouts) {
    // NOTI_TYPE 4 uses the conference title and layout: hold is disabled and mute is hidden.
    Notice(R"({"NOTI_TYPE":4,"CALL_STATUS":4,"NAME":"Conf"})", false);
    EXPECT_EQ(CallWindow().title, "Conference call ");
    EXPECT_FALSE(CallWindow().controls[C::HoldButton].enabled);
    EXPECT_FALSE(CallWindow().Shows(C::MuteItem));
    Notice(R"({"NOTI_TYPE":5,"CALL_STATUS":2,"NAME":"X"})", false);
    EXPECT_EQ(CallWindow().title, "Incoming ");
    EXPECT_FALSE(CallWindow().controls[C::HangupButton].enabled);
    EXPECT_FALSE(CallWindow().controls[C::ConnectedTransferButton].enabled);
    EXPECT_EQ(CallWindow().lines[0], "X");
}

TEST_F(NoticeWindows, LocalisationOnlyWhenActive) {
    const char* texts = R"({"NOTI_ANSWER":"Annehmen","NOTI_REJECT":"Ablehnen","NOTI_HOLD":"Halten",)"
                        R"("NOTI_INCOMING":"Eingehend","NOTI_CALLING_FROM":"Anruf von","NOTI_OPEN":"x"})";
    // While inactive, the localisation notice is ignored and the built-in English titles stay.
    Notice(texts, false);
    EXPECT_EQ(CallWindow().controls[C::AnswerButton].spec.title, "Answer");
    Notice(texts, true);
    EXPECT_EQ(CallWindow().controls[C::AnswerButton].spec.title, "Annehmen");
    // The un-hold button takes the same NOTI_HOLD text as the hold button.
    EXPECT_EQ(CallWindow().controls[C::UnHoldButton].spec.title, "Halten");
    EXPECT_EQ(CallWindow().title, "Eingehend");
    // One localisation notice also retitles the message window's Open button, so the texts reach
    // both controllers.
    EXPECT_EQ(IMWindow().controls[IMController::OpenButton].spec.title, "x");
    Notice(R"({"NOTI_TYPE":1,"CALL_STATUS":2,"NAME":"Ann"})", false);
    // The localised title is stored bare; the next ringing notice appends the space as usual.
    EXPECT_EQ(CallWindow().title, "Eingehend ");
    EXPECT_EQ(CallWindow().lines[0], "Anruf von  Ann");
}

TEST_F(NoticeWindows, PictureFromDataUri) {
    struct Case {
        const char* picture;
        std::string bytes;
    };
    const Case cases[] = {
        {"data:image/png;base64,UE5HIQ==", "PNG!"},
        {"data:image/jpeg;base64,SlBF\nRyE=", "JPEG!"},
        {"short", ""},
        {"data:image/png;base64,@@@@", ""},
    };
    // Each case sends a ringing notice carrying the picture. The base64 after the data-URI header
    // is decoded, and an embedded newline is skipped.
    for (const Case& c : cases) {
        Notice(std::string(R"({"NOTI_TYPE":1,"CALL_STATUS":2,"NAME":"A","PICTURE":")") + c.picture + "\"}", false);
        EXPECT_EQ(CallWindow().picture, c.bytes) << c.picture;
        // Even a value that yields no bytes ("short", or invalid base64) turns the default picture
        // off.
        EXPECT_FALSE(CallWindow().defaultPicture);
    }
    // A short value still lets the notice go on to the instant-message window.
    EXPECT_EQ(imNotices, 4);
}

TEST_F(NoticeWindows, CallActionsPostTheirTable) {
    struct Case {
        C::Control control;
        const char* eventType;
        const char* calling;
        const char* connected;
    };
    // Ringing controls post EVENT_TYPE 1 with their calling-action number; connected controls post
    // EVENT_TYPE 2 with their connected-action number. The other action field is always "0".
    const Case cases[] = {
        {C::AnswerButton, "1", "1", "0"},        {C::RejectButton, "1", "2", "0"},
        {C::RingMuteItem, "1", "3", "0"},        {C::RingingTransferItem, "1", "4", "0"},
        {C::RingingVoicemailItem, "1", "5", "0"}, {C::HoldButton, "2", "0", "1"},
        {C::HangupButton, "2", "0", "2"},        {C::MuteItem, "2", "0", "3"},
        {C::ConnectedTransferButton, "2", "0", "4"}, {C::ConnectedVoicemailItem, "2", "0", "5"},
        {C::UnHoldButton, "2", "0", "6"},        {C::UnMuteItem, "2", "0", "7"},
    };
    for (const Case& c : cases) {
        // The list is cleared per case so that exactly one posted action is checked per control.
        actions.clear();
        call->PerformAction(c.control);
        ASSERT_EQ(actions.size(), 1u);
        EXPECT_EQ(actions[0], (ui::UserInfo{{"NOTI_TYPE", "1"},
                                            {"EVENT_TYPE", c.eventType},
                                            {"EVENT_CALLING_ACTION_TYPE", c.calling},
                                            {"EVENT_CONNECTED_ACTION_TYPE", c.connected},
                                            {"CONV_ID", "0"},
                                            {"EVENT_IM_ACTION_TYPE", "0"}}));
    }
    // A click reaches the same action; the window waits for the page's confirmation.
    Notice(R"({"NOTI_TYPE":1,"CALL_STATUS":2,"NAME":"A"})", false);
    actions.clear();
    // Clicking Answer posts the action but leaves the window as it is; only a later notice from
    // the page changes it.
    CallWindow().Click(C::AnswerButton);
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_TRUE(CallWindow().visible);
}

TEST_F(NoticeWindows, MessageNoticesAndTheirActions) {
    // Active, nothing shown yet: nothing happens.
    Notice(R"({"NOTI_TYPE":2,"IM_TYPE":3,"NAME":"Cy","IM_TEXT":"hi","CONV_ID":"c1"})", true);
    EXPECT_FALSE(IMWindow().visible);
    // An active notice that shows nothing leaves the conversation id at its initial "0".
    EXPECT_EQ(im->ConvId(), "0");

    // In the background: shown above everything, left of the call window's place, at the top.
    Notice(R"({"NOTI_TYPE":2,"IM_TYPE":4,"NAME":"Cy","IM_TEXT":"hi","CONV_ID":"c1"})", false);
    ui::FakeNoticeWindow& window = IMWindow();
    EXPECT_TRUE(window.visible);
    EXPECT_TRUE(window.keepAbove);
    // With no call shown, the message window sits one window width plus 5 pixels left of the call
    // window's place: x = 1920 - 348 - 3 - 353 = 1216, at the work area's top y 27 with no 3-pixel
    // inset.
    EXPECT_EQ(window.frame, (ui::Rect{1920 - 348 - 3 - 353, 27, 348, 88}));
    EXPECT_EQ(window.title, "SMS ");
    EXPECT_EQ(window.lines[0], "Cy");
    EXPECT_EQ(window.lines[1], "hi");
    EXPECT_EQ(im->ConvId(), "c1");
    EXPECT_TRUE(CallWindow().visible == false);

    // Active now: another message replaces it, at the call window's own place (no call shown).
    Notice(R"({"NOTI_TYPE":2,"IM_TYPE":9,"NAME":"Di","IM_TEXT":"yo","CONV_ID":"c2"})", true);
    // Because the window was already visible, the active notice replaces it and moves it to the
    // call window's own spot: x 1569, y 30.
    EXPECT_EQ(window.frame, (ui::Rect{1920 - 348 - 3, 30, 348, 88}));
    EXPECT_EQ(window.title, "SMS ");  // an unknown type keeps the title
    EXPECT_EQ(im->ConvId(), "c2");

    // Open posts NOTI_TYPE 2, EVENT_TYPE 3, action 1 with the current conversation id, then hides
    // the window.
    window.Click(IMController::OpenButton);
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(actions[0].at("CONV_ID"), "c2");
    EXPECT_EQ(actions[0].at("EVENT_IM_ACTION_TYPE"), "1");
    EXPECT_EQ(actions[0].at("NOTI_TYPE"), "2");
    EXPECT_EQ(actions[0].at("EVENT_TYPE"), "3");
    EXPECT_FALSE(window.visible);
    // Blocked until a background notice or a call notice sets the conversation again.
    Notice(R"({"NOTI_TYPE":2,"IM_TYPE":3,"NAME":"Ed","CONV_ID":"c3"})", true);
    EXPECT_FALSE(window.visible);
    // A call notice sets the conversation id to "1" and marks the call window as visible for the
    // message controller.
    Notice(R"({"NOTI_TYPE":1,"CALL_STATUS":2,"NAME":"Ann"})", false);
    EXPECT_EQ(im->ConvId(), "1");
    EXPECT_TRUE(im->CallViewVisible());
    Notice(R"({"NOTI_TYPE":2,"IM_TYPE":3,"NAME":"Ed","CONV_ID":"c3"})", true);
    EXPECT_TRUE(window.visible);
    // With the call window showing, the message window keeps to the left of it.
    EXPECT_EQ(window.frame.x, 1920 - 348 - 3 - 353);

    window.Click(IMController::CloseButton);
    // Close posts conversation "0" with action 2, even though the controller still holds "c3".
    EXPECT_EQ(actions.back().at("CONV_ID"), "0");
    EXPECT_EQ(actions.back().at("EVENT_IM_ACTION_TYPE"), "2");
    EXPECT_EQ(im->ConvId(), "c3");
    EXPECT_FALSE(window.visible);

    // Hide everything: the call window passes it on only while the application is active.
    Notice(R"({"NOTI_TYPE":2,"IM_TYPE":3,"NAME":"Fa","CONV_ID":"c4"})", false);
    // Hide-all while inactive does not reach the message window.
    Notice(R"({"NOTI_TYPE":3})", false);
    EXPECT_TRUE(window.visible);
    Notice(R"({"NOTI_TYPE":3})", true);
    EXPECT_FALSE(window.visible);
    // Hide-all while active closes the message window and resets its conversation to "0".
    EXPECT_EQ(im->ConvId(), "0");
}

}  // namespace
