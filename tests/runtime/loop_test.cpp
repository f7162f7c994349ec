#include "runtime/loop.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>
#include <boost/json.hpp>

#include "audio/alsa_default.hpp"
#include "audio/pulse_server.hpp"
#include "link/scripted_server.hpp"
#include "support/files.hpp"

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
    bool expect(std::string_view event, std::string_view payload, std::chrono::seconds limit = 5s) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] {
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

    std::vector<PageEvent> all() {
        std::lock_guard lock(mutex_);
        return events_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<PageEvent> events_;
    std::size_t seen_ = 0;
};

// What the allocator may keep of memory already freed: AddressSanitizer holds up to 256 MiB
// back from reuse.
#if defined(__SANITIZE_ADDRESS__)
constexpr long kept_freed_kib = 256 * 1024;
#else
constexpr long kept_freed_kib = 0;
#endif

// The resident set of this process, in KiB.
long resident_kib() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
    }
    return -1;
}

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

    // Work in flight crosses between the context and the pool both ways (a microphone opens on
    // the pool and is reported in a message; a message dropped closes its microphone on the
    // pool), so both are drained before either goes: the context, the pool, then what the pool
    // reported meanwhile. The pool goes first, and the microphones still queued there close
    // while the context they would report to still exists.
    void TearDown() override {
        if (channel_) channel_->close();
        work.reset();
        for (auto& t : threads) t.join();
        blocking.join();
        io.restart();
        io.run();
    }

    void offer(Msg msg) { ASSERT_TRUE(runtime->offer(std::move(msg))); }

    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> work_guard =
        asio::make_work_guard(io);
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work{
        std::move(work_guard)};
    asio::thread_pool blocking{1};  // after the context: see TearDown
    std::vector<std::thread> threads;
    std::shared_ptr<Pages> pages = std::make_shared<Pages>();
    Shared shared{std::make_shared<TokenStore>("token"), std::make_shared<ModeCell>()};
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

// A server that breaks the protocol mid-turn, and then reads nothing more, ends the turn with
// the error while the microphone is open: the turn does not wait out the close that follows,
// which the link's default bounds give 15 s.
TEST_F(Runtime, AServerThatBreaksTheProtocolEndsTheTurnAtOnce) {
    audio::test::PulseServer microphone;
    ASSERT_TRUE(microphone.running()) << microphone.log();
    microphone.feed(1000, -1000);
    test::ScriptedServer server(json::parse(R"({"subprotocols":["tavrel"],"actions":[
        {"expect":2},{"pause":true},{"text_frame_hex":"7b22c3"}]})"));
    start(server.address(""));
    offer(Msg{std::nullopt, turn::input::Key{}});
    EXPECT_TRUE(pages->expect("vesk:state", R"({"state":"listening"})"));
    EXPECT_TRUE(pages->expect("vesk:state", R"({"state":"idle"})", 5s));
    EXPECT_TRUE(pages->expect("vesk:line", R"({"text":"reading server stream"})"));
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

// A microphone whose device blocks in its open until `release`: a file device reading a FIFO
// that has no writer yet. Released, it reads an end of file for good.
class StuckMicrophone {
  public:
    StuckMicrophone()
        : fifo_(dir_.path() / "mic"),
          made_(mkfifo(fifo_.c_str(), 0600) == 0),
          alsa_(audio::test::AlsaDefault::reading(fifo_, "type null")) {}
    ~StuckMicrophone() { release(); }
    bool made() const { return made_; }
    // A writer that comes and goes wakes the device's open (bounded: the device must be opening).
    void release() {
        for (int i = 0; i < 200 && !released_; ++i) {
            const int writer = open(fifo_.c_str(), O_WRONLY | O_NONBLOCK);
            released_ = writer >= 0;
            if (released_) {
                close(writer);
            } else {
                std::this_thread::sleep_for(10ms);  // no reader yet
            }
        }
    }
    StuckMicrophone(const StuckMicrophone&) = delete;
    StuckMicrophone& operator=(const StuckMicrophone&) = delete;

  private:
    test::TempDir dir_{"loop"};
    std::filesystem::path fifo_;
    bool made_;
    audio::test::AlsaDefault alsa_;
    bool released_ = false;
};

// The loop goes on while the device opens, and the turn can end before it has.
TEST_F(Runtime, AMicrophoneSlowToOpenHoldsUpNothingElse) {
    StuckMicrophone microphone;
    ASSERT_TRUE(microphone.made());
    test::ScriptedServer server(json::parse(R"({"subprotocols":["tavrel"],"actions":[
        {"send":"{\"type\":\"transcript\",\"final\":\"hello\"}"},
        {"send":"{\"type\":\"finished\"}"}]})"));
    start(server.address(""));
    offer(Msg{std::nullopt, turn::input::Key{}});
    EXPECT_TRUE(pages->expect("vesk:line", R"({"text":"hello"})"));
    EXPECT_TRUE(pages->expect("vesk:state", R"({"state":"idle"})"));
    microphone.release();  // the device that opens now is no longer wanted: it closes
    EXPECT_TRUE(pages->of("vesk:mic").empty());
}

TEST_F(Runtime, AMicrophoneThatFailsMidTurnEndsTheTurnWithItsMessage) {
    audio::test::PulseServer microphone;
    ASSERT_TRUE(microphone.running()) << microphone.log();
    microphone.feed(1000, -1000);
    test::ScriptedServer server(json::parse(R"({"subprotocols":["tavrel"],"actions":[]})"));
    start(server.address(""));
    offer(Msg{std::nullopt, turn::input::Key{}});
    EXPECT_TRUE(pages->expect("vesk:state", R"({"state":"listening"})"));
    // Mid-turn: once the microphone delivers, which a loaded machine may take seconds to reach.
    for (int i = 0; i < 1000 && pages->of("vesk:mic").empty(); ++i)
        std::this_thread::sleep_for(10ms);
    ASSERT_FALSE(pages->of("vesk:mic").empty()) << "the microphone delivered nothing";
    microphone.kill();
    // Told by the device, or by its silence after 5 s.
    EXPECT_TRUE(pages->expect("vesk:state", R"({"state":"idle"})", 10s));
    EXPECT_TRUE(pages->expect("vesk:line",
                              R"({"text":"microphone: the device stopped delivering samples"})"));
    EXPECT_TRUE(server.next_with("closed"));
}

// No chunk of a reply that was cut off reaches the pages after its stop, however many were on
// their way.
TEST_F(Runtime, AfterBargeInNoAudioOfTheCutReplyFollowsItsStop) {
    audio::test::PulseServer microphone;
    ASSERT_TRUE(microphone.running()) << microphone.log();
    test::ScriptedServer server(json::parse(R"({"subprotocols":["tavrel"],"actions":[
        {"send":"{\"type\":\"endpoint\"}"},
        {"send":"{\"type\":\"reply\",\"text\":\"Hi\"}"},
        {"flood":{"count":3000,"size":64}}]})"));
    start(server.address(""));
    offer(Msg{std::nullopt, turn::input::Key{}});
    for (int i = 0; i < 500 && pages->of("vesk:audio").empty(); ++i)
        std::this_thread::sleep_for(2ms);
    offer(Msg{std::nullopt, turn::input::Key{}});
    EXPECT_TRUE(pages->expect("vesk:audio-stop", R"({"gen":1})"));
    EXPECT_TRUE(pages->expect("vesk:state", R"({"state":"listening"})"));
    std::this_thread::sleep_for(300ms);  // what was on its way has arrived by now

    const auto events = pages->all();
    const auto stop = std::ranges::find(events, PageEvent{"vesk:audio-stop", R"({"gen":1})"});
    ASSERT_NE(stop, events.end());
    const auto late = std::count_if(stop, events.end(), [](const PageEvent& e) {
        return e.first == "vesk:audio" && e.second.starts_with(R"({"gen":1,)");
    });
    EXPECT_EQ(late, 0);
}

// However much a server sends, what the turn keeps and shows stays bounded.
TEST_F(Runtime, AHundredRepliesOfAMebibyteKeepMemoryFlat) {
    audio::test::PulseServer microphone;
    ASSERT_TRUE(microphone.running()) << microphone.log();
    json::array actions{json::parse(R"({"send":"{\"type\":\"endpoint\"}"})")};
    for (int i = 0; i < 100; ++i) actions.push_back(json::object{{"reply_of_size", 1 << 20}});
    actions.push_back(json::parse(R"({"send":"{\"type\":\"finished\"}"})"));
    test::ScriptedServer server(
        json::object{{"subprotocols", json::array{"tavrel"}}, {"actions", std::move(actions)}});
    const long before = resident_kib();
    start(server.address(""));
    offer(Msg{std::nullopt, turn::input::Key{}});
    EXPECT_TRUE(pages->expect("vesk:state", R"({"state":"idle"})", 60s));
    const auto lines = pages->of("vesk:line");
    EXPECT_GE(lines.size(), 100u);
    for (const auto& [event, payload] : lines) EXPECT_LE(payload.size(), turn::line_limit + 16);
    // Each piece passes through once; none is kept. Unbounded, the lines alone were 5 GB.
    EXPECT_LT(resident_kib() - before, kept_freed_kib + 64 * 1024);
}

// An installed update is the loop's to restart: at once when the vesk rests, else when the
// turn under way has ended.
TEST_F(Runtime, AnInstalledUpdateRestartsAtOnceOrWhenTheTurnEnds) {
    StuckMicrophone microphone;  // keeps the turn listening for as long as the test needs
    ASSERT_TRUE(microphone.made());
    test::ScriptedServer server(json::parse(R"({"subprotocols":["tavrel"],"actions":[]})"));
    start(server.address(""));
    std::vector<bool> announced;
    std::mutex announced_mutex;
    const auto ready = [&] {
        return Msg{std::nullopt, loop_input::UpdateReady{[&](bool now) {
                       std::lock_guard lock(announced_mutex);
                       announced.push_back(now);
                       return now ? std::string("restarting") : std::string("at the next rest");
                   }}};
    };
    const auto wait_for_restarts = [&](int count) {
        for (int i = 0; i < 300 && restarted < count; ++i) std::this_thread::sleep_for(10ms);
        return restarted.load();
    };

    offer(ready());
    EXPECT_EQ(wait_for_restarts(1), 1);
    // Its line is shown before the program restarts.
    EXPECT_EQ(pages->of("vesk:line"),
              (std::vector<PageEvent>{{"vesk:line", R"({"text":"restarting"})"}}));

    offer(Msg{std::nullopt, turn::input::Key{}});
    EXPECT_TRUE(pages->expect("vesk:state", R"({"state":"listening"})"));
    offer(ready());
    offer(Msg{1, turn::input::Failed{"the turn ends"}});
    EXPECT_TRUE(pages->expect("vesk:state", R"({"state":"idle"})"));
    EXPECT_EQ(wait_for_restarts(2), 2);
    std::lock_guard lock(announced_mutex);
    EXPECT_EQ(announced, (std::vector<bool>{true, false}));
}

}  // namespace
}  // namespace tavrel::runtime
