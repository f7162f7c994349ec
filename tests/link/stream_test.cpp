/*
 * Runs the link's Stream against a scripted server in another process and checks both ends: the
 * items that reach the event queue and what the server reports having seen. The fixture opens the
 * stream with the sending half of a fresh queue and keeps the receiving half; draining that gives
 * the session as a list of text lines, compared whole, so an extra, missing or reordered item
 * fails. The tests cover message order, refused connections, the ways a session ends, a flood held
 * back by a slow reader, and the time limits on a silent server.
 */
#include "link/stream.hpp"

#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "link/scripted_server.hpp"
#include "link/test_runtime.hpp"
#include "util/overloaded.hpp"

namespace tavrel::link {
namespace {

using namespace std::chrono_literals;
using boost::json::object;
using boost::json::value;
using test::ScriptedServer;
using test::TestRuntime;

// One item as a line a failure message can show.
std::string describe(const Result<Event>& item) {
    // Only the outermost message is shown, not the chain of causes, so the expected lines do not
    // depend on how the network layer words its failure.
    if (!item) return "error: " + item.error().message();
    // There is no catch-all case, so a new alternative of Event does not compile until it is given
    // a line here.
    return std::visit(
        Overloaded{
            [](const Event::Transcript& e) { return "transcript " + e.final + "|" + e.interim; },
            [](const Event::Reply& e) { return "reply " + e.text; },
            [](const Event::Acting& e) { return "acting " + e.what; },
            [](const Event::Insert& e) { return "insert " + e.text; },
            [](const Event::Replace& e) { return "replace " + e.from + ">" + e.to; },
            [](const Event::Needs& e) { return "needs " + e.text; },
            [](const Event::Audio& e) { return "audio " + std::to_string(e.bytes.size()); },
            [](const Event::Endpoint&) { return std::string("endpoint"); },
            [](const Event::Finished&) { return std::string("finished"); },
        },
        item->value);
}

std::vector<std::string> describe(const std::optional<std::vector<Result<Event>>>& items) {
    // A timeout gets a line of its own because an empty list already has a meaning: the queue
    // ended without any item. Otherwise a stream that hangs would pass where a silent end is
    // expected.
    if (!items) return {"(timed out)"};
    std::vector<std::string> lines;
    for (const auto& item : *items) lines.push_back(describe(item));
    return lines;
}

// Builds the server's script: `options` become its top-level members, with the list of actions
// added beside them.
value script(std::initializer_list<value> actions, object options = {}) {
    object s = std::move(options);
    // Asks whether the key is present, not whether it holds something: a test passes null here to
    // get a server that answers without a subprotocol, and that null must survive.
    if (!s.contains("subprotocols")) s["subprotocols"] = boost::json::array{"tavrel"};
    s["actions"] = boost::json::array(actions.begin(), actions.end());
    return s;
}

// Holds one stream's receiver at a time. A test that needs two live sessions has to make the
// second queue itself.
class StreamTest : public ::testing::Test {
  protected:
    // Opens a stream on the test runtime; the receiver is kept in `events`.
    Stream open(const std::string& address, const std::string& token = "secret",
                Timeouts timeouts = {}) {
        auto [sender, receiver] = make_event_queue(runtime.executor());
        // Replaces the receiver of any earlier stream, so in a test that opens one per case, drain
        // reads the latest only. The sender moves into the stream and no copy stays here that
        // could keep the queue open.
        events.emplace(std::move(receiver));
        return Stream::open(runtime.executor(), address, token, std::move(sender), timeouts);
    }
    // Collects the items up to the end of the queue; if that end does not come within `timeout`,
    // the result is the single line "(timed out)".
    std::vector<std::string> drain(std::chrono::milliseconds timeout = 10s) {
        return describe(runtime.drain(*events, timeout));
    }

    // Declared before `events`, so it is destroyed after the receiver that was made on its
    // executor.
    TestRuntime runtime;
    std::optional<EventReceiver> events;
};

TEST_F(StreamTest, QueuedMessagesGoOutInOrderAndServerMessagesComeBackUntilFinished) {
    // The script waits for the four messages queued below before it sends anything. Of its six
    // sends five come out: 0102ff as "audio 3", the empty one as "audio 0", and nothing after
    // "finished".
    ScriptedServer server(script({
        object{{"expect", 4}},
        object{{"send", R"({"type":"transcript","final":"hi","interim":" th"})"}},
        object{{"send_hex", "0102ff"}},
        object{{"send_hex", ""}},
        object{{"send", R"({"type":"endpoint"})"}},
        object{{"send", R"({"type":"finished"})"}},
        object{{"send", R"({"type":"reply","text":"too late"})"}},
    }));
    // Queued before the connection exists: everything reaches the server once it is up.
    Stream stream = open(server.address("//loop?mode=note&note=3f2b"), "tok.en");
    stream.context(R"({"type":"context"})");
    stream.audio({1, -2});
    // An empty chunk is not dropped: the server reports an empty binary message for it.
    stream.audio({});
    stream.end();
    EXPECT_EQ(drain(), (std::vector<std::string>{"transcript hi| th", "audio 3", "audio 0",
                                                 "endpoint", "finished"}));

    // The request is the first report. Its path must keep the double slash and the query
    // unchanged, and the token is offered as a second subprotocol after "tavrel".
    auto request = server.next();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->at("path"), "//loop?mode=note&note=3f2b");
    EXPECT_EQ(request->at("protocol"), "tavrel, tok.en");
    const std::vector<object> received = {
        {{"text", R"({"type":"context"})"}},
        {{"binary", "0100feff"}},
        {{"binary", ""}},
        {{"text", R"({"type":"end"})"}},
    };
    // Read with next and not next_with, which skips reports: a stray message between these four
    // would fail the comparison.
    for (const auto& expected : received) EXPECT_EQ(server.next(), expected);
    EXPECT_TRUE(server.next_with("closed")) << "the link closes the connection after finished";
}

TEST_F(StreamTest, DroppingTheLastHandleWritesWhatIsQueuedThenClosesTheConnection) {
    ScriptedServer server(script({object{{"expect", 2}}}));
    {
        // Both handles go at the end of this block with no wait for the connection, so the two
        // messages may still be queued when the last one is dropped.
        Stream stream = open(server.address("/loop?mode=chat&endpoint=1"), "tok");
        Stream copy = stream;  // as the capture callback holds one
        stream.context(R"({"type":"context"})");
        copy.end();
    }
    ASSERT_TRUE(server.next_with("path"));
    EXPECT_EQ(server.next(), (object{{"text", R"({"type":"context"})"}}));
    EXPECT_EQ(server.next(), (object{{"text", R"({"type":"end"})"}}));
    EXPECT_TRUE(server.next_with("closed"));
    EXPECT_EQ(drain(), std::vector<std::string>{});  // an ordinary end: no error item
}

TEST_F(StreamTest, TheServerMaySelectEitherOfferedSubprotocol) {
    // The token is itself one of the two subprotocols offered, so a server that answers with "tok"
    // has chosen validly.
    for (const char* selected : {"tavrel", "tok"}) {
        ScriptedServer server(script({object{{"send", R"({"type":"finished"})"}}},
                                     object{{"subprotocols", boost::json::array{selected}}}));
        auto stream = open(server.address("/loop?mode=chat&endpoint=1"), "tok");
        EXPECT_EQ(drain(), std::vector<std::string>{"finished"}) << selected;
    }
}

TEST_F(StreamTest, AnEmptyTokenIsOfferedAsAnEmptySecondSubprotocol) {
    ScriptedServer server(script({object{{"send", R"({"type":"finished"})"}}}));
    // Not used again, but it has to stay in scope: dropping the last handle would close the
    // connection, perhaps before the server's message is read.
    auto stream = open(server.address("/loop"), "");
    EXPECT_EQ(drain(), std::vector<std::string>{"finished"});
    auto request = server.next_with("protocol");
    ASSERT_TRUE(request);
    // Beast drops the space after the comma, as every HTTP reader would: not part of the value.
    EXPECT_EQ(request->at("protocol"), "tavrel,");
}

// The token is checked first, then the address, then the connection is tried. A tab is allowed in
// a header value, so the last case gets past the token check and fails only on connecting. An http
// address can be parsed and so fails at that later step too, with the address in its error.
TEST_F(StreamTest, BadAddressesAndTokensFailWithOneError) {
    const struct {
        std::string address;
        std::string token;
        std::string error;
    } cases[] = {
        {"ws://127.0.0.1:1/loop", "line\nfeed", "token is not a valid header value"},
        {"ws://127.0.0.1:1/loop", "del\x7f", "token is not a valid header value"},
        {"not an address", "tok", "building request"},
        {"ws:///loop", "tok", "building request"},
        {"http://127.0.0.1:1/loop?mode=chat&endpoint=1", "tok",
         "connecting to http://127.0.0.1:1/loop?mode=chat&endpoint=1"},
        {"ws://127.0.0.1:1/loop", "tab\tis fine", "connecting to ws://127.0.0.1:1/loop"},
    };
    for (const auto& c : cases) {
        auto stream = open(c.address, c.token);
        EXPECT_EQ(drain(), std::vector<std::string>{"error: " + c.error}) << c.address;
    }
}

// Beast throws on a header value this long, from inside the handshake: the session would end
// without a word and the queue would never close.
TEST_F(StreamTest, ATokenTooLongForAHeaderFailsWithOneError) {
    // This server would accept the connection and finish the turn, so the error can come only from
    // the token.
    ScriptedServer server(script({object{{"send", R"({"type":"finished"})"}}}));
    auto stream = open(server.address("/loop"), std::string(70000, 't'));
    EXPECT_EQ(drain(), std::vector<std::string>{"error: token is not a valid header value"});
    EXPECT_FALSE(server.next_with("path", 100ms)) << "refused before any network activity";
}

// The server goes through with the upgrade, but the stream counts it as a failed connection: the
// error names the address, and the "finished" that the script would send is not delivered.
TEST_F(StreamTest, AServerThatSelectsNoOfferedSubprotocolIsRefused) {
    const object servers[] = {
        {{"subprotocols", nullptr}},                                      // answers without one
        {{"subprotocols", boost::json::array{"x"}}, {"select", "chat"}},  // names another
    };
    for (const auto& options : servers) {
        ScriptedServer server(script({object{{"send", R"({"type":"finished"})"}}}, options));
        const auto address = server.address("/loop?mode=chat&endpoint=1");
        auto stream = open(address);
        EXPECT_EQ(drain(), std::vector<std::string>{"error: connecting to " + address})
            << boost::json::serialize(options);
    }
}

TEST_F(StreamTest, ANormalCloseEndsTheQueueWithoutAnError) {
    // Code 1000 is WebSocket's normal closure, so the queue simply ends after the reply, even
    // though no "finished" came.
    ScriptedServer server(script({
        object{{"send", R"({"type":"reply","text":"hel"})"}},
        object{{"close", 1000}},
    }));
    auto stream = open(server.address("/loop"));
    EXPECT_EQ(drain(), std::vector<std::string>{"reply hel"});
    stream.audio({1, 2, 3});  // after the end: no effect, nothing reported
    stream.end();
}

TEST_F(StreamTest, AServerErrorEndsTheSessionWhileAudioIsStillQueued) {
    ScriptedServer server(script({
        object{{"expect", 1}},
        object{{"send", R"({"type":"error","message":"over quota"})"}},
    }));
    auto stream = open(server.address("/loop"));
    std::atomic<bool> capturing = true;
    // The thread takes its own copy of the handle and goes on queueing audio until told to stop,
    // so neither a dropped handle nor an empty queue can be what ends the session.
    std::thread capture([&, stream] {
        while (capturing) {
            stream.audio(std::vector<std::int16_t>(320, 7));
            std::this_thread::sleep_for(1ms);
        }
    });
    // These checks are EXPECT and not ASSERT: leaving the test before the join would destroy a
    // running thread, which terminates the program. The flag is cleared only after the server has
    // reported the close, so the close happens while audio is still coming in.
    EXPECT_EQ(drain(), std::vector<std::string>{"error: server: over quota"});
    EXPECT_TRUE(server.next_with("closed"));
    capturing = false;
    capture.join();
}

TEST_F(StreamTest, DroppingTheReceiverEndsTheSessionAndClosesTheConnection) {
    ScriptedServer server(script({object{{"flood", object{{"count", 100000}, {"size", 64}}}}}));
    auto stream = open(server.address("/loop"));
    // Taking one item first makes sure that the connection is up and the flood has begun. `stream`
    // stays alive, so only the loss of the receiver can end the session.
    EXPECT_EQ(describe(runtime.take(*events, 1)), std::vector<std::string>{"audio 64"});
    events.reset();
    EXPECT_TRUE(server.next_with("closed"));
}

// Resident memory of this process, in bytes.
std::size_t resident_bytes() {
    // The first two fields of statm are counts of pages, the total size and then the resident
    // part, hence the multiplication by the page size.
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

TEST_F(StreamTest, AFloodWhileTheRuntimeIsSlowIsHeldBackByTheQueue) {
    constexpr int count = 2000, size = 64 * 1024;  // 128 MiB in all
    ScriptedServer server(script({object{{"flood", object{{"count", count}, {"size", size}}}}}));
    auto stream = open(server.address("/loop"));
    auto first = runtime.take(*events, 1);
    ASSERT_TRUE(first && first->size() == 1);
    // Measured once the first message is through, so that setting up the connection does not count
    // as growth. The 32 MiB allowed below is well above what the queue may hold and a quarter of
    // the whole flood.
    const std::size_t before = resident_bytes();
    std::this_thread::sleep_for(500ms);  // the runtime takes nothing meanwhile
    // 64 queued messages are 4 MiB; reading on regardless would hold most of the 128 MiB.
    EXPECT_LT(resident_bytes() - std::min(before, resident_bytes()), 32u << 20);

    // One message was taken above, so count - 1 remain. Holding the server back must not lose any
    // of them.
    auto rest = runtime.take(*events, count - 1);
    ASSERT_TRUE(rest);
    ASSERT_EQ(rest->size(), static_cast<std::size_t>(count - 1));
    // Each message begins with its own number. Number 0 is the one already taken, so number i is
    // found at i - 1. The number is copied out because the bytes need not be aligned for a 32-bit
    // read.
    for (std::uint32_t i = 1; i < count; ++i) {
        const auto& bytes = std::get<Event::Audio>((*rest)[i - 1]->value).bytes;
        std::uint32_t index = 0;
        std::memcpy(&index, bytes.data(), sizeof index);
        ASSERT_EQ(index, i) << "lost or reordered";
    }
}

TEST_F(StreamTest, HostileServersEndInAnError) {
    // Two layers refuse these. A message one byte over 16 MiB, broken UTF-8 in a text frame or a
    // reset fails while reading the stream; a message that arrives whole but is not acceptable
    // JSON fails in decoding.
    const struct {
        const char* name;
        value action;
        std::string error;
    } cases[] = {
        {"message above 16 MiB", object{{"reply_of_size", (16 << 20) + 1}},
         "reading server stream"},
        {"invalid UTF-8 in a text frame", object{{"text_frame_hex", "7b22c3"}},
         "reading server stream"},
        {"TCP reset", object{{"reset", true}}, "reading server stream"},
        {"JSON nested 100 000 deep", object{{"nested", 100000}}, "decoding server message"},
        {"not JSON", object{{"send", "hello"}}, "decoding server message"},
    };
    for (const auto& c : cases) {
        ScriptedServer server(script({c.action, object{{"sleep", 1}}}));
        auto stream = open(server.address("/loop"));
        EXPECT_EQ(drain(), std::vector<std::string>{"error: " + c.error}) << c.name;
    }
}

// The turn has no time limit, but a server that stops answering is given up on: the opening
// handshake and a closing one are bounded, and so is a silence in which pings go unanswered.
TEST_F(StreamTest, ASilentServerIsGivenUpOnlyWhenItStopsAnswering) {
    // The second value limits how long the server may leave pings unanswered. Silence alone is no
    // fault: the last case says nothing for 4 s but answers pings, and still finishes.
    const Timeouts quick{1s, 2s};  // pings every second
    const std::string connecting = "error: connecting to ";
    const struct {
        const char* name;
        value script;
        bool secure;
        std::vector<std::string> items;  // "error: connecting to " gets the address appended
    } cases[] = {
        {"never answers the upgrade", script({}, object{{"hang", true}}), false, {connecting}},
        {"never speaks TLS", object{{"silent", true}}, true, {connecting}},
        {"stops answering pings mid-turn",
         script({object{{"send", R"({"type":"reply","text":"hi"})"}}, object{{"pause", true}}}),
         false,
         {"reply hi", "error: reading server stream"}},
        {"sends no close frame after a protocol error",
         script({object{{"pause", true}}, object{{"text_frame_hex", "7b22c3"}}}),
         false,
         {"error: reading server stream"}},
        {"silent for 4 s, twice the limit, answering pings",
         script({object{{"sleep", 4}}, object{{"send", R"({"type":"finished"})"}}}),
         false,
         {"finished"}},
    };
    for (const auto& c : cases) {
        ScriptedServer server(c.script);
        const auto address = server.address("/loop", c.secure);
        auto expected = c.items;
        for (auto& item : expected) {
            // The port is known only once the server runs, so the table holds just the start of
            // this message and the address is added here.
            if (item == connecting) item += address;
        }
        auto stream = open(address, "tok", quick);
        EXPECT_EQ(drain(8s), expected) << c.name;
    }
}

// After the server breaks the protocol Beast sends its close frame and waits for the server to
// end the connection; the stream ends with the error at once all the same. The close's bound
// here (half of `unanswered`, 2 min) is far beyond what the test waits, so an end that waited
// for it would time out.
TEST_F(StreamTest, AProtocolErrorEndsTheStreamWithoutWaitingForTheClose) {
    // Both values are longer than the 5 s the drain waits: the first ping is due at 10 s, so no
    // time limit can be what ends the stream.
    const Timeouts slow{10s, 240s};
    const struct {
        const char* name;
        value script;
        // In the second case the server pauses before it breaks the protocol, so it does not read
        // the close frame and no report of the end is expected from it.
        bool finishes;
    } cases[] = {
        {"finishes the close",
         script({object{{"text_frame_hex", "7b22c3"}}, object{{"wait_closed", true}}}), true},
        {"never reads the close",
         script({object{{"pause", true}}, object{{"text_frame_hex", "7b22c3"}}}), false},
    };
    for (const auto& c : cases) {
        ScriptedServer server(c.script);
        auto stream = open(server.address("/loop"), "tok", slow);
        EXPECT_EQ(drain(5s), std::vector<std::string>{"error: reading server stream"}) << c.name;
        // The close went on behind the stream's end, to the end of the connection.
        if (c.finishes) {
            EXPECT_TRUE(server.next_with("closed"));
        }
    }
}

TEST_F(StreamTest, AMessageOfNearly16MiBIsDecoded) {
    // Exactly 16 MiB, 16777216 bytes, is still accepted; the hostile case above sends one byte
    // more.
    ScriptedServer server(script({object{{"reply_of_size", 16 << 20}}, object{{"close", 1000}}}));
    auto stream = open(server.address("/loop"));
    auto items = runtime.drain(*events);
    ASSERT_TRUE(items && items->size() == 1 && items->front());
    // The 26 bytes are the JSON around the text: 24 for {"type":"reply","text":" and 2 for the
    // closing quote and brace.
    EXPECT_EQ(std::get<Event::Reply>(items->front()->value).text.size(), (16u << 20) - 26);
}

TEST_F(StreamTest, AnUnansweredUpgradeDoesNotHoldUpTheNextStream) {
    auto hanging = std::make_unique<ScriptedServer>(script({}, object{{"hang", true}}));
    const auto hanging_address = hanging->address("/loop");
    // Made by hand because the fixture's open would replace the old receiver, and dropping a
    // receiver ends its session.
    auto [old_sender, old_events] = make_event_queue(runtime.executor());
    auto old_stream =
        Stream::open(runtime.executor(), hanging_address, "tok", std::move(old_sender));
    // Waits until the server has the request, so that the first attempt is really stuck in its
    // upgrade when the second stream opens on the same executor.
    ASSERT_TRUE(hanging->next_with("path"));

    ScriptedServer server(script({object{{"send", R"({"type":"finished"})"}}}));
    auto stream = open(server.address("/loop"));
    EXPECT_EQ(drain(), std::vector<std::string>{"finished"});

    // When the old attempt fails at last, it reports into its own queue.
    hanging.reset();
    EXPECT_EQ(describe(runtime.drain(old_events)),
              std::vector<std::string>{"error: connecting to " + hanging_address});
}

}  // namespace
}  // namespace tavrel::link
