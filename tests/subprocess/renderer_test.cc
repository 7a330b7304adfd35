// The renderer's application object on the fake engine: the "v8/app" functions and their
// argument tests, page callbacks for the UI process's messages, the router render delegate and
// the focus notice.
#include <gtest/gtest.h>

#include "core/constants.h"
#include "platform/webfw/cef_app.h"
#include "platform/webfw/fake/fake_renderer.h"
#include "subprocess/app_extension.h"
#include "subprocess/subprocess_main.h"
#include "tests/common/test_support.h"

namespace {

constexpr char kPage[] = "zorclient://app/ui/index.html";
constexpr int kBrowser = 1;
// A second browser lets tests show that message registrations belong to one browser while the
// focus state is shared by the process.
constexpr int kOtherBrowser = 2;

class RendererTest : public ::testing::Test {
protected:
    // Starts the helper as a renderer, which must return 0. It then opens two browsers and enters
    // the main-frame context of frame 10 (third field true), so that CallNative runs as the page
    // would.
    void SetUp() override {
        char program[] = "helper";
        char type[] = "--type=renderer";
        char* argv[] = {program, type, nullptr};
        ASSERT_EQ(SubprocessMain(2, argv), 0);
        ASSERT_TRUE(renderer.CreateBrowser(kBrowser));
        ASSERT_TRUE(renderer.CreateBrowser(kOtherBrowser));
        context = renderer.CreateContext(kBrowser, webfw::FrameInfo{10, kPage, true});
        ASSERT_TRUE(context);
        ASSERT_TRUE(context->Enter());
    }
    void TearDown() override {
        // Exit pairs the Enter in SetUp. The IsValid check skips a context a test has already
        // exited and replaced, as ReleasedContextsDropTheirRegistrations does with a new document
        // in frame 10.
        if (context->IsValid()) context->Exit();
    }

    webfw::FakeRenderer::CallResult Call(const std::string& function, const CefV8ValueList& args) {
        return renderer.CallNative(context, function, args);
    }
    CefRefPtr<CefV8Value> Str(const char* text) { return CefV8Value::CreateString(text); }
    CefRefPtr<CefV8Value> Int(int value) { return CefV8Value::CreateInt(value); }
    // A page function that records its calls and returns what the test says.
    CefRefPtr<CefV8Value> PageFunction(std::vector<std::string>& calls,
                                       std::function<CefRefPtr<CefV8Value>()> result) {
        // The page function receives the message name and an argument array. It records them
        // joined by "|": strings as they are, null as "null", arrays as their length in brackets,
        // and anything else through GetDoubleValue and std::to_string. So an int 4 shows as
        // "4.000000".
        return renderer.MakePageFunction(context, [&calls, result](const CefV8ValueList& args) {
            std::string call = args.at(0)->GetStringValue().ToString();
            CefRefPtr<CefV8Value> array = args.at(1);
            for (int i = 0; i < array->GetArrayLength(); ++i) {
                CefRefPtr<CefV8Value> item = array->GetValue(i);
                call += "|" + (item->IsString() ? item->GetStringValue().ToString()
                               : item->IsNull() ? std::string("null")
                               : item->IsArray() ? "[" + std::to_string(item->GetArrayLength()) + "]"
                                                 : std::to_string(item->GetDoubleValue()));
            }
            calls.push_back(call);
            // result() may return null. MessagesReachTheRegisteredFunction calls that case
            // "thrown" and expects the message to go unhandled.
            return result();
        });
    }
    // A message from the UI process to a browser; true when it was handled.
    bool Deliver(int browserId, const std::string& name, CefRefPtr<CefListValue> args = nullptr) {
        CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(name);
        if (args) {
            // Copies the slots by index into the message's own argument list. Without args, the
            // message carries an empty list.
            for (size_t i = 0; i < args->GetSize(); ++i) message->GetArgumentList()->SetSlot(i, args->Slots()[i]);
        }
        // Clearing sent first leaves only what this delivery caused.
        renderer.sent.clear();
        return renderer.Deliver(browserId, message);
    }

    webfw::FakeRenderer renderer;
    CefRefPtr<CefV8Context> context;
};

TEST_F(RendererTest, AppExistsOnlyInFramesOfTheInternalOrigin) {
    EXPECT_TRUE(renderer.HasExtension(context, kAppExtensionName));
    struct Case {
        const char* url;
        bool gets;
    };
    // The host matches without regard to case ("APP"). The internal origin must, however, be the
    // URL's own scheme and host: the same text inside another origin's path or query does not
    // count.
    const Case cases[] = {
        {"zorclient://app/other.html", true},
        {"zorclient://APP/x", true},
        {"zorclient://other/x?zorclient://app/", false},
        {"https://example.org/zorclient://app/", false},
        {"about:blank", false},
    };
    // Ids from 20 upward keep each subframe apart from the main frame 10. The false field marks
    // these contexts as subframes.
    int64 frame = 20;
    for (const Case& c : cases) {
        auto sub = renderer.CreateContext(kBrowser, webfw::FrameInfo{frame++, c.url, false});
        EXPECT_EQ(renderer.HasExtension(sub, kAppExtensionName), c.gets) << c.url;
        // The router's cefQuery function is checked in every context, whatever the origin.
        EXPECT_TRUE(sub->GetGlobal()->GetValue("cefQuery")->IsFunction()) << "the router's functions are everywhere";
    }
}

TEST_F(RendererTest, ArgumentTable) {
    // fn is only an argument value here and is never called.
    CefRefPtr<CefV8Value> fn = renderer.MakePageFunction(context, [](const CefV8ValueList&) { return nullptr; });
    CefRefPtr<CefV8Value> array = CefV8Value::CreateArray(0);
    CefRefPtr<CefV8Value> undefined = CefV8Value::CreateUndefined();
    struct Case {
        const char* function;
        CefV8ValueList args;
        bool accepted;
        const char* sent;  // the message sent, if any
    };
    // sendMessage needs a non-empty string name and takes at most one more argument. A second
    // argument that is not an array is ignored. A third argument, a non-string or empty name, or
    // the router's own names are refused. setMessageCallback needs exactly a string and a
    // function, and an empty name is allowed. removeMessageCallback needs exactly one string.
    const std::vector<Case> cases = {
        {"sendMessage", {Str("name")}, true, "name"},
        {"sendMessage", {Str("name"), Str("not an array")}, true, "name"},
        {"sendMessage", {Str("name"), undefined}, true, "name"},
        {"sendMessage", {Str("name"), array}, true, "name"},
        {"sendMessage", {Str("")}, false, nullptr},
        {"sendMessage", {Int(5)}, false, nullptr},
        {"sendMessage", {}, false, nullptr},
        {"sendMessage", {Str("a"), array, Str("c")}, false, nullptr},
        {"sendMessage", {Str("cefQueryMsg"), array}, false, nullptr},
        {"sendMessage", {Str("cefQueryCancelMsg")}, false, nullptr},
        {"setMessageCallback", {Str("n"), fn}, true, nullptr},
        {"setMessageCallback", {Str(""), fn}, true, nullptr},
        {"setMessageCallback", {Str("n"), Int(5)}, false, nullptr},
        {"setMessageCallback", {fn}, false, nullptr},
        {"setMessageCallback", {Str("n"), fn, fn}, false, nullptr},
        {"removeMessageCallback", {Str("n")}, true, nullptr},
        {"removeMessageCallback", {Int(5)}, false, nullptr},
        {"removeMessageCallback", {Str("n"), Str("extra")}, false, nullptr},
        {"removeMessageCallback", {}, false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.function) + " with " + std::to_string(c.args.size()) + " arguments");
        renderer.sent.clear();
        auto result = Call(c.function, c.args);
        EXPECT_EQ(result.exception, c.accepted ? "" : "Invalid method arguments");
        ASSERT_EQ(renderer.sent.size(), c.sent ? 1u : 0u);
        if (c.sent) {
            EXPECT_EQ(renderer.sent[0].message->GetName().ToString(), c.sent);
            // No accepted case passes a non-empty array, so each sent message has zero arguments.
            // It goes to the browser of the calling context.
            EXPECT_EQ(renderer.sent[0].message->GetArgumentList()->GetSize(), 0u);
            EXPECT_EQ(renderer.sent[0].browserId, kBrowser);
        }
    }
}

TEST_F(RendererTest, SendMessageConvertsTheArray) {
    CefRefPtr<CefV8Value> inner = CefV8Value::CreateArray(1);
    inner->SetValue(0, Int(3));
    CefRefPtr<CefV8Value> array = CefV8Value::CreateArray(7);
    array->SetValue(0, Int(1));
    array->SetValue(1, CefV8Value::CreateDouble(2.5));
    array->SetValue(2, Str("text"));
    array->SetValue(3, CefV8Value::CreateBool(true));
    array->SetValue(4, inner);
    // An object element is not turned into a dictionary. Like null, it arrives as VTYPE_NULL,
    // while the int 1 stays VTYPE_INT and is not widened to a double.
    array->SetValue(5, CefV8Value::CreateObject());
    array->SetValue(6, CefV8Value::CreateNull());
    ASSERT_EQ(Call("sendMessage", {Str("data"), array}).exception, "");
    ASSERT_EQ(renderer.sent.size(), 1u);
    CefRefPtr<CefListValue> args = renderer.sent[0].message->GetArgumentList();
    ASSERT_EQ(args->GetSize(), 7u);
    EXPECT_EQ(args->GetType(0), VTYPE_INT);
    EXPECT_EQ(args->GetInt(0), 1);
    EXPECT_EQ(args->GetType(1), VTYPE_DOUBLE);
    EXPECT_EQ(args->GetDouble(1), 2.5);
    EXPECT_EQ(args->GetString(2).ToString(), "text");
    EXPECT_TRUE(args->GetBool(3));
    EXPECT_EQ(args->GetList(4)->GetInt(0), 3);
    EXPECT_EQ(args->GetType(5), VTYPE_NULL);
    EXPECT_EQ(args->GetType(6), VTYPE_NULL);
}

TEST_F(RendererTest, SendMessageRefusesArraysBeyondTheBounds) {
    // Elements count at every level; text counts its UTF-8 bytes and each element 8.
    zor_test::ScopedEnv elements(MESSAGE_MAX_ELEMENTS.EnvName(), "4");
    zor_test::ScopedEnv bytes(MESSAGE_MAX_BYTES.EnvName(), "40");
    auto arrayOf = [](std::vector<CefRefPtr<CefV8Value>> values) {
        CefRefPtr<CefV8Value> array = CefV8Value::CreateArray(static_cast<int>(values.size()));
        for (size_t i = 0; i < values.size(); ++i) array->SetValue(static_cast<int>(i), values[i]);
        return array;
    };
    struct Case {
        CefRefPtr<CefV8Value> array;
        bool accepted;
    };
    // With at most 4 elements and 40 bytes, four ints make 4 elements and 32 bytes and are
    // accepted, while a fifth int exceeds the element limit. The nested array itself counts: 1 + 1
    // + 2 = 4, but a third inner int makes 5. "12345678" costs 8 + 8 = 16 bytes. The 33-character
    // string costs 8 + 33 = 41, one over 40.
    const Case cases[] = {
        {arrayOf({Int(1), Int(2), Int(3), Int(4)}), true},
        {arrayOf({Int(1), Int(2), Int(3), Int(4), Int(5)}), false},
        {arrayOf({Int(1), arrayOf({Int(2), Int(3)})}), true},
        {arrayOf({Int(1), arrayOf({Int(2), Int(3), Int(4)})}), false},
        {arrayOf({Str("12345678")}), true},
        {arrayOf({Str("123456789012345678901234567890123")}), false},
        {arrayOf({Str("\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9")}), false},
    };
    for (const Case& c : cases) {
        renderer.sent.clear();
        EXPECT_EQ(Call("sendMessage", {Str("m"), c.array}).exception, c.accepted ? "" : "Invalid method arguments");
        EXPECT_EQ(renderer.sent.size(), c.accepted ? 1u : 0u);
    }
}

TEST_F(RendererTest, ArrayHoldingItselfEndsAtTheNestingLimit) {
    CefRefPtr<CefV8Value> array = CefV8Value::CreateArray(1);
    // The array holds itself, so the conversion would recurse without end. It stops after
    // kMaxNesting lists and puts null at the deepest slot, and the call still succeeds.
    array->SetValue(0, array);
    ASSERT_EQ(Call("sendMessage", {Str("loop"), array}).exception, "");
    CefRefPtr<CefListValue> level = renderer.sent.at(0).message->GetArgumentList();
    int depth = 0;
    while (level->GetType(0) == VTYPE_LIST) {
        level = level->GetList(0);
        ++depth;
    }
    EXPECT_EQ(depth, kMaxNesting);
    EXPECT_EQ(level->GetType(0), VTYPE_NULL);
    // Replacing the self-reference breaks the cycle the array holds on itself.
    array->SetValue(0, CefV8Value::CreateNull());
}

TEST_F(RendererTest, MessagesReachTheRegisteredFunction) {
    struct Case {
        const char* name;
        std::function<CefRefPtr<CefV8Value>()> result;
        bool handled;
    };
    // Only a boolean true marks a message handled. The number 1, the string "true", undefined and
    // the thrown case all count as unhandled, yet the function is called exactly once in each
    // case.
    const Case cases[] = {
        {"true", [] { return CefV8Value::CreateBool(true); }, true},
        {"false", [] { return CefV8Value::CreateBool(false); }, false},
        {"number 1", [] { return CefV8Value::CreateInt(1); }, false},
        {"string", [] { return CefV8Value::CreateString("true"); }, false},
        {"undefined", [] { return CefV8Value::CreateUndefined(); }, false},
        {"thrown", [] { return CefRefPtr<CefV8Value>(); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> calls;
        ASSERT_EQ(Call("setMessageCallback", {Str("tessel_evt"), PageFunction(calls, c.result)}).exception, "");
        CefRefPtr<CefListValue> args = CefListValue::Create();
        args->SetString(0, "{\"CmdType\":\"noti\"}");
        args->SetString(1, "payload");
        EXPECT_EQ(Deliver(kBrowser, "tessel_evt", args), c.handled);
        EXPECT_EQ(calls, std::vector<std::string>{"tessel_evt|{\"CmdType\":\"noti\"}|payload"});
        // Removal returns true and frees the name, so the next case's registration is not ignored
        // as a second one.
        EXPECT_TRUE(Call("removeMessageCallback", {Str("tessel_evt")}).retval->GetBoolValue());
    }
}

TEST_F(RendererTest, RegistryRules) {
    std::vector<std::string> f, g, other;
    auto yes = [] { return CefV8Value::CreateBool(true); };
    Call("setMessageCallback", {Str("evt"), PageFunction(f, yes)});
    // A second registration under the same name in the same browser is ignored, not swapped in.
    Call("setMessageCallback", {Str("evt"), PageFunction(g, yes)});
    EXPECT_TRUE(Deliver(kBrowser, "evt"));
    EXPECT_EQ(f.size(), 1u) << "the first registration stays";
    EXPECT_TRUE(g.empty());
    EXPECT_FALSE(Deliver(kOtherBrowser, "evt")) << "registrations belong to one browser";
    EXPECT_FALSE(Deliver(kBrowser, "unknown"));

    EXPECT_TRUE(Call("removeMessageCallback", {Str("evt")}).retval->GetBoolValue());
    EXPECT_FALSE(Call("removeMessageCallback", {Str("evt")}).retval->GetBoolValue());
    EXPECT_FALSE(Deliver(kBrowser, "evt"));

    // A function that removes itself while it runs still decides this message.
    Call("setMessageCallback", {Str("once"), renderer.MakePageFunction(context, [this](const CefV8ValueList&) {
             renderer.CallNative(context, "removeMessageCallback", {CefV8Value::CreateString("once")});
             return CefV8Value::CreateBool(true);
         })});
    EXPECT_TRUE(Deliver(kBrowser, "once"));
    // The registration removed itself during the previous delivery, so this one finds nothing.
    EXPECT_FALSE(Deliver(kBrowser, "once"));
}

TEST_F(RendererTest, ReleasedContextsDropTheirRegistrations) {
    std::vector<std::string> calls;
    auto yes = [] { return CefV8Value::CreateBool(true); };
    // Frame 11 is a subframe in the internal origin, so it has the app functions.
    auto frame = renderer.CreateContext(kBrowser, webfw::FrameInfo{11, "zorclient://app/frame.html", false});
    Call("setMessageCallback", {Str("main"), PageFunction(calls, yes)});
    // Entering the subframe makes the registration belong to its context. ReleaseContext then
    // drops only that context's names, and "main" stays.
    frame->Enter();
    ASSERT_EQ(renderer.CallNative(frame, "setMessageCallback", {Str("frame"), PageFunction(calls, yes)}).exception, "");
    frame->Exit();
    renderer.ReleaseContext(frame);
    EXPECT_FALSE(Deliver(kBrowser, "frame"));
    EXPECT_TRUE(Deliver(kBrowser, "main"));
    context->Exit();
    // A new context for frame 10 stands for a reload. Registrations made by the earlier document
    // in that frame no longer deliver.
    renderer.CreateContext(kBrowser, webfw::FrameInfo{10, "zorclient://app/reloaded.html", true});
    EXPECT_FALSE(Deliver(kBrowser, "main")) << "a new document registers anew";
}

TEST_F(RendererTest, ValuesTheScriptCannotHoldBecomeNull) {
    std::vector<std::string> calls;
    Call("setMessageCallback", {Str("evt"), PageFunction(calls, [] { return CefV8Value::CreateBool(true); })});
    CefRefPtr<CefListValue> args = CefListValue::Create();
    args->SetDictionary(0, CefDictionaryValue::Create());
    const char bytes[] = "ab";
    args->SetBinary(1, CefBinaryValue::Create(bytes, 2));
    CefRefPtr<CefListValue> nested = CefListValue::Create();
    nested->SetInt(0, 1);
    nested->SetInt(1, 2);
    args->SetList(2, nested);
    args->SetInt(3, 4);
    EXPECT_TRUE(Deliver(kBrowser, "evt", args));
    // A dictionary and a binary value have no script form and arrive as null. The nested list
    // arrives as an array of two, and the int reaches the page as a number.
    EXPECT_EQ(calls, std::vector<std::string>{"evt|null|null|[2]|4.000000"});
}

TEST_F(RendererTest, RouterAnswersNeverReachPageCallbacks) {
    std::vector<std::string> calls;
    // The page may register under the router's message name, since only sendMessage refuses it.
    // The router still takes "cefQueryMsg" first, so the page function is never called.
    Call("setMessageCallback", {Str("cefQueryMsg"), PageFunction(calls, [] { return CefV8Value::CreateBool(false); })});
    CefRefPtr<CefListValue> answer = CefListValue::Create();
    answer->SetInt(0, 99);
    answer->SetInt(1, 1);
    answer->SetBool(2, true);
    answer->SetString(3, "response");
    EXPECT_TRUE(Deliver(kBrowser, "cefQueryMsg", answer)) << "the router claims its own answers";
    EXPECT_TRUE(calls.empty());
}

TEST_F(RendererTest, FocusNoticeFollowsTheEditableState) {
    struct Step {
        int browser;
        std::optional<bool> editable;  // none: focus left every node
        std::vector<bool> sent;
    };
    // The editable state is kept for the whole process, not per browser, and a notice goes out
    // only when it changes. That is why kOtherBrowser's editable step sends nothing, and leaving
    // focus there sends false to kOtherBrowser.
    const std::vector<Step> steps = {
        {kBrowser, false, {}},          // the state starts non-editable
        {kBrowser, true, {true}},
        {kBrowser, true, {}},
        {kOtherBrowser, true, {}},      // one state for the whole process
        {kOtherBrowser, std::nullopt, {false}},
        {kBrowser, false, {}},
        {kBrowser, true, {true}},
        {kBrowser, false, {false}},
    };
    for (size_t i = 0; i < steps.size(); ++i) {
        renderer.sent.clear();
        // Each focus change happens in frame 10. Every notice sent must be FocusedNodeChanged,
        // addressed to the browser that took focus, with the new state as its one boolean
        // argument.
        renderer.Focus(steps[i].browser, 10, steps[i].editable);
        std::vector<bool> sent;
        for (const auto& message : renderer.sent) {
            EXPECT_EQ(message.message->GetName().ToString(), "ClientRenderer.FocusedNodeChanged");
            EXPECT_EQ(message.browserId, steps[i].browser);
            sent.push_back(message.message->GetArgumentList()->GetBool(0));
        }
        EXPECT_EQ(sent, steps[i].sent) << "step " << i;
    }
}

}  // namespace
