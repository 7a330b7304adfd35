// How long a database query holds the UI thread: the longest time the UI thread is busy in one
// go (the query's hand-over, then each turn of UI tasks until its answer has arrived) while the
// session-key list (code 44) with the record cap's number of keys runs, a picture save as long as
// the query bound allows and a 60 MiB query past it, against the same for an empty list. The
// queries go through the page-query handler on the browser layer's fake engine, whose hand-over
// makes the text UTF-16 on the UI thread as the real engine's message decoding does; the user
// database holds 2,000 conversations, half of the keys are stored.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "bench/common/bench_ratio.h"
#include "controller/query_handler.h"
#include "database/sqlite_query.h"
#include "platform/webfw/cef_app.h"
#include "platform/webfw/cef_message_router.h"
#include "platform/webfw/fake/fake_backend.h"
#include "tests/common/test_support.h"
#include "tests/controller/router_client.h"

namespace {

using Clock = std::chrono::steady_clock;
using zor_test::kPageUrl;
using zor_test::RouterClient;
constexpr int kStoredConversations = 2000;

class Page {
public:
    Page() {
        m_bReady = CefInitialize(CefMainArgs(), CefSettings(), nullptr, nullptr);
        m_client = new RouterClient();
        m_browser = m_fake.CreateBrowser(m_client.get(), kPageUrl);
        CreateMessageHandlers(m_handlers);
        for (const auto& member : m_handlers) m_client->router->AddHandler(member.get(), false);
        std::string settings = "{\"str_user_id\":\"bench\",\"str_server_ip\":\"10.0.0.1\"";
        for (const char* column : {"bool_auto_login", "int_license_type", "int_call_control", "bool_use_linked_pair",
                                   "bool_auto_start", "int_debugging_level", "int_debugging_type",
                                   "bool_debugging_sip", "bool_debugging_javascript", "bool_debugging_media",
                                   "int_login_type", "int_max_conv", "int_max_conv_log"})
            settings += std::string(",\"") + column + "\":\"0\"";
        std::string list = "[";
        for (int i = 0; i < kStoredConversations; ++i) {
            list += std::to_string(i + 1) + ", 1, 0, 'n', 't', '', '', 'c', 0, '', 'key" + std::to_string(2 * i) +
                    "', '', '', 0, 0$4*";
        }
        for (const std::string& query : {std::string("sqlite_cmd:0:"), "sqlite_cmd:3:" + settings + "}",
                                         std::string("sqlite_cmd:7:{\"int_max_conv\":\"0\",\"int_max_conv_log\":\"0\"}"),
                                         "sqlite_cmd:45:" + list + "]"}) {
            m_bReady = m_bReady && Ask(query).success;
        }
    }
    ~Page() {
        for (const auto& member : m_handlers) m_client->router->RemoveHandler(member.get());
        m_handlers.clear();
        m_browser = nullptr;
        CefShutdown();
    }
    bool Ready() const { return m_bReady; }

    // Sends the query and runs the UI tasks until it is answered; the longest single stretch the
    // UI thread spent on it goes to gap.
    webfw::FakeBackend::QueryAnswers Ask(const std::string& query, Clock::duration* gap = nullptr) {
        Clock::duration longest{};
        // The answer is the next message to the page (nothing else is sent to it here); decoding
        // the answers on every turn would cost more than the turns themselves.
        const size_t sentBefore = m_fake.SentToRenderer().size();
        auto start = Clock::now();
        const int id = m_fake.InjectQuery(m_browser, kPageUrl, query);
        longest = Clock::now() - start;
        const auto end = Clock::now() + std::chrono::seconds(60);
        while (m_fake.SentToRenderer().size() == sentBefore && Clock::now() < end) {
            start = Clock::now();
            m_fake.PumpUi();
            longest = std::max(longest, Clock::now() - start);
            std::this_thread::sleep_for(std::chrono::microseconds(200));  // the loop's idle time
        }
        if (gap) *gap = longest;
        return m_fake.AnswersFor(id);
    }

private:
    zor_test::TempDir m_folder;
    zor_test::ScopedEnv m_dataHome{"XDG_DATA_HOME", m_folder.path().c_str()};
    zor_test::ScopedEnv m_home{"HOME", m_folder.path().c_str()};
    webfw::FakeBackend m_fake;
    CefRefPtr<RouterClient> m_client;
    CefRefPtr<CefBrowser> m_browser;
    QueryHandlerSet m_handlers;
    bool m_bReady = false;
};

Page* g_page = nullptr;

// With a failure text, the query is expected to fail with it.
void MeasureGap(benchmark::State& state, const std::string& query, const char* failure = nullptr) {
    for (auto _ : state) {
        Clock::duration gap{};
        auto answer = g_page->Ask(query, &gap);
        if (failure ? answer.success || answer.errorMessage != failure : !answer.success) {
            state.SkipWithError(("unexpected answer: " + answer.errorMessage).c_str());
        }
        state.SetIterationTime(std::chrono::duration<double>(gap).count());
    }
}

void UiGap_Baseline(benchmark::State& state) { MeasureGap(state, "sqlite_cmd:44:[]"); }

void UiGap_SessionKeys(benchmark::State& state) {
    std::string keys = "sqlite_cmd:44:[";
    for (long long i = 0; i < DB_MAX_RECORDS.NumberValue(); ++i) keys += "key" + std::to_string(i) + "-";
    MeasureGap(state, keys + "]");
}

// A picture saved with data that fills the query bound, as the page sends pictures.
std::string PictureSave(size_t length) {
    std::string query = "sqlite_cmd:77:{\"str_user_key\":\"bench\",\"int_picture_index\":\"1\","
                        "\"str_picture_hash\":\"h\",\"str_picture_data\":\"\"}";
    query.insert(query.size() - 2, length - query.size(), 'A');
    return query;
}

void UiGap_PictureAtQueryBound(benchmark::State& state) {
    MeasureGap(state, PictureSave(static_cast<size_t>(QUERY_MAX_CHARACTERS.NumberValue())));
}

// A 60 MiB query is refused without reaching the database.
void UiGap_QueryOverBound(benchmark::State& state) {
    MeasureGap(state, PictureSave(60u << 20), kQueryTooLarge);
}

BENCHMARK(UiGap_Baseline)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(UiGap_SessionKeys)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(UiGap_PictureAtQueryBound)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(UiGap_QueryOverBound)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    Page page;
    if (!page.Ready()) return 1;
    g_page = &page;
    return zor_bench::RunWithRatios(argc, argv);
}
