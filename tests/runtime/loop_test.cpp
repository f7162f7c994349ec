#include "runtime/loop.hpp"

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>
#include <boost/json.hpp>

#include "audio/alsa_default.hpp"
#include "audio/pulse_server.hpp"
#include "link/scripted_server.hpp"

namespace tavrel::runtime {
namespace {

namespace asio = boost::asio;
namespace json = boost::json;
using namespace std::chrono_literals;
using PageEvent = std::pair<std::string, std::string>;

// The pages: records every event, and lets a test wait for one.
class Pages : public EventSink {
  public:
    void emit(std::string_view event, std::string payload) noexcept override {
        {
            std::lock_guard lock(mutex_);
            events_.emplace_back(event, std::move(payload));
        }
        changed_.notify_all();
    }

    // Waits (bounded) for the event after those already waited for, skipping others.
    bool expect(std::string_view event, std::string_view payload) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 5s, [&] {
            for (; seen_ < events_.size(); ++seen_) {
                if (events_[seen_] == PageEvent{event, payload}) {
                    ++seen_;
                    return true;
                }
            }
            return false;
        });
    }

    std::vector<PageEvent> of(std::string_view event) {
        std::lock_guard lock(mutex_);
        std::vector<PageEvent> found;
        for (const PageEvent& e : events_) {
            if (e.first == event) found.push_back(e);
        }
        return found;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<PageEvent> events_;
    std::size_t seen_ = 0;
};

std::string text(const char* type, std::initializer_list<std::pair<const char*, const char*>> m) {
    json::object o{{"type", type}};
    for (auto [k, v] : m) o[k] = v;
    return json::serialize(o);
}

// A runtime on two threads, talking to a scripted server we did not write, with the
// microphone of a private PulseAudio server. Typing goes to a recording keyboard: the loop only
// hands text over, and typing itself is tested against a real X server elsewhere.
class Runtime : public testing::Test {
  protected:
    void start(const std::string& server) {
        unsetenv("DISPLAY");  // the context is read, and found empty
        auto channel = make_runtime_channel(io.get_executor());
        runtime.emplace(channel);
        channel_ = channel;
        Settings settings{
            server, 300ms,
            typing::Keyboard{[this](std::string_view t) -> Result<void> {
                                 std::lock_guard lock(typed_mutex);
                                 typed.emplace_back(t);
                                 return {};
                             },
                             [this](std::string_view from, std::string_view to) -> Result<void> {
                                 std::lock_guard lock(typed_mutex);
                                 typed.push_back(std::string(from) + ">" + std::string(to));
                                 return {};
                             }}};
        Hooks hooks{pages, [this] { ++signin_shown; }, [this] { ++restarted; }};
        start_loop(io.get_executor(), blocking, std::move(settings), shared, hooks, channel);
        for (int i = 0; i < 2; ++i) threads.emplace_back([this] { io.run(); });
    }

    void TearDown() override {
        if (channel_) channel_->close();
        work.reset();
        for (auto& t : threads) t.join();
    }

    void offer(Msg msg) { ASSERT_TRUE(runtime->offer(std::move(msg))); }

    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> work_guard =
        asio::make_work_guard(io);
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work{
        std::move(work_guard)};
    asio::thread_pool blocking{1};
    std::vector<std::thread> threads;
    std::shared_ptr<Pages> pages = std::make_shared<Pages>();
    Shared shared{std::make_shared<TokenStore>("token"), std::make_shared<ModeCell>(),
                  std::make_shared<std::atomic<bool>>(false),
                  std::make_shared<std::atomic<bool>>(false)};
    std::optional<MsgSender> runtime;
    std::shared_ptr<MsgChannel> channel_;
    std::atomic<int> signin_shown = 0;
    std::atomic<int> restarted = 0;
    std::mutex typed_mutex;
    std::vector<std::string> typed;
};

TEST_F(Runtime, ASpokenTurnFromKeyToPlaybackAndTheLineClearingLater) {
    audio::test::PulseServer microphone;
    ASSERT_TRUE(microphone.running()) << microphone.log();
    microphone.feed(1000, -1000);
    test::ScriptedServer server(json::parse(R"({"subprotocols":["tavrel"],"actions":[
        {"expect":3},
        {"send":)" + json::serialize(json::value(text("transcript", {{"final", "what time"}}))) +
                                            R"(},
        {"send":"{\"type\":\"endpoint\"}"},
        {"send":"{\"type\":\"reply\",\"text\":\"It is noon.\"}"},
        {"send_hex":"0100feff"},
        {"send":"{\"type\":\"finished\"}"}]})"));
    start(server.address(""));

    offer(Msg{std::nullopt, turn::input::Key{}});
    EXPECT_TRUE(pages->expect("vesk:state", R"({"state":"listening"})"));
    EXPECT_TRUE(pages->expect("vesk:line", R"({"text":"what time"})"));
    EXPECT_TRUE(pages->expect("vesk:state", R"({"state":"thinking"})"));
    EXPECT_TRUE(pages->expect("vesk:state", R"({"state":"speaking"})"));
    EXPECT_TRUE(pages->expect("vesk:line", R"({"text":"It is noon."})"));
    EXPECT_TRUE(pages->expect("vesk:audio-end", R"({"gen":1})"));
    // Audio goes to the page straight from the link, not in line with the loop's events.
    EXPECT_EQ(pages->of("vesk:audio"),
              (std::vector<PageEvent>{{"vesk:audio", R"({"gen":1,"data":"AQD+/w=="})"}}));
    EXPECT_TRUE(shared.busy->load());

    // The server saw the stream open with the mode's query and the token, then the context.
    const auto opened = server.next_with("path");
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->at("path"), "/loop?mode=chat&endpoint=1");
    EXPECT_EQ(opened->at("protocol"), "tavrel, token");
    bool context = false;
    for (int i = 0; i < 3; ++i) {
        const auto got = server.next();
        ASSERT_TRUE(got);
        if (auto* t = got->if_contains("text")) {
            EXPECT_EQ(
                *t,
                R"({"type":"context","clipboard":"","app":"","title":"","field":"","style":"","gate":true})");
            context = true;
        }
    }
    EXPECT_TRUE(context);
    EXPECT_FALSE(pages->of("vesk:mic").empty());

    offer(Msg{0, turn::input::PlaybackDone{}});  // of no stream that is current: dropped
    offer(Msg{1, turn::input::PlaybackDone{}});
    EXPECT_TRUE(pages->expect("vesk:state", R"({"state":"idle"})"));
    EXPECT_TRUE(pages->expect("vesk:line", R"({"text":"It is noon."})"));
    EXPECT_TRUE(pages->expect("vesk:line", R"({"text":""})"));  // the line timer
    EXPECT_FALSE(shared.busy->load());
    // listening, thinking, speaking, idle when played, idle again when the line clears
    EXPECT_EQ(pages->of("vesk:state").size(), 5u);
}

TEST_F(Runtime, WithoutATokenTheKeyAsksToSignIn) {
    shared.token->set(std::nullopt);
    start("ws://127.0.0.1:9");
    offer(Msg{std::nullopt, turn::input::Key{}});
    EXPECT_TRUE(pages->expect("vesk:state", R"({"state":"needs-you"})"));
    EXPECT_TRUE(pages->expect("vesk:line", R"({"text":"Sign in to Tavrel"})"));
    EXPECT_TRUE(pages->expect("vesk:state", R"({"state":"idle"})"));  // 300 ms later
    EXPECT_TRUE(pages->expect("vesk:line", R"({"text":""})"));
    EXPECT_EQ(signin_shown, 1);
}

TEST_F(Runtime, AStreamThatEndsBeforeFinishingIsALostConnection) {
    audio::test::PulseServer microphone;
    ASSERT_TRUE(microphone.running()) << microphone.log();
    test::ScriptedServer server(
        json::parse(R"({"subprotocols":["tavrel"],"actions":[{"sleep":0.2},{"close":1000}]})"));
    start(server.address(""));
    offer(Msg{std::nullopt, turn::input::Key{}});
    EXPECT_TRUE(pages->expect("vesk:state", R"({"state":"listening"})"));
    EXPECT_TRUE(pages->expect("vesk:audio-stop", R"({"gen":1})"));
    EXPECT_TRUE(pages->expect("vesk:state", R"({"state":"idle"})"));
    EXPECT_TRUE(pages->expect("vesk:line", R"({"text":"connection to the server was lost"})"));
}

TEST_F(Runtime, AMicrophoneThatCannotStartEndsTheTurnWithItsMessage) {
    audio::test::AlsaDefault no_device("type hw card 31");
    test::ScriptedServer server(json::parse(R"({"subprotocols":["tavrel"],"actions":[]})"));
    start(server.address(""));
    offer(Msg{std::nullopt, turn::input::Key{}});
    EXPECT_TRUE(pages->expect("vesk:state", R"({"state":"listening"})"));
    EXPECT_TRUE(pages->expect("vesk:state", R"({"state":"idle"})"));
    EXPECT_TRUE(pages->expect("vesk:line", R"({"text":"microphone: no input device"})"));
    EXPECT_TRUE(server.next_with("closed"));  // the stream just opened is closed again
}

TEST_F(Runtime, DictationIsHandedToTheTypingWorkerInOrder) {
    audio::test::PulseServer microphone;
    ASSERT_TRUE(microphone.running()) << microphone.log();
    shared.mode->set(turn::Mode{turn::Mode::Dictate{}});
    test::ScriptedServer server(json::parse(R"({"subprotocols":["tavrel"],"actions":[
        {"sleep":0.2},
        {"send":"{\"type\":\"insert\",\"text\":\"hello wrld\"}"},
        {"send":"{\"type\":\"replace\",\"from\":\"wrld\",\"to\":\"world\"}"},
        {"send":"{\"type\":\"finished\"}"}]})"));
    start(server.address(""));
    offer(Msg{std::nullopt, turn::input::Key{}});
    EXPECT_TRUE(pages->expect("vesk:state", R"({"state":"idle"})"));
    EXPECT_EQ(server.next_with("path")->at("path"), "/loop?mode=dictate&stream=1");
    const auto typed_count = [&] {
        std::lock_guard lock(typed_mutex);
        return typed.size();
    };
    for (int i = 0; i < 100 && typed_count() < 2; ++i) std::this_thread::sleep_for(10ms);
    std::lock_guard lock(typed_mutex);
    EXPECT_EQ(typed, (std::vector<std::string>{"hello wrld", "wrld>world"}));
}

TEST_F(Runtime, AnInstalledUpdateRestartsOnceTheVeskRests) {
    shared.restart_pending->store(true);
    start("ws://127.0.0.1:9");
    offer(Msg{std::nullopt, turn::input::LineExpired{}});
    EXPECT_TRUE(pages->expect("vesk:line", R"({"text":""})"));
    for (int i = 0; i < 100 && restarted == 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(restarted, 1);
}

}  // namespace
}  // namespace tavrel::runtime
