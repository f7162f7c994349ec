#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <thread>
#include <vector>

#include "support/display_fixture.hpp"
#include "support/log_lines.hpp"
#include "support/page_driver.hpp"
#include "webshell/shell_fixture.hpp"

namespace tavrel::test {
namespace {

// The page's view of one call: {"value": result} or {"error": the rejection}.
boost::json::value outcome(webshell::Window& window, const std::string& call) {
    // The await sits inside the try, so a rejected call comes back as data instead of as a failed
    // script.
    auto result = run_js(
        window, "try { return { value: await " + call + " }; } catch (e) { return { error: e }; }");
    // A failure of the driver itself becomes a plain JSON string, which cannot equal the expected
    // objects and so shows up in the test's message.
    if (!result) return boost::json::string("run_js: " + result.error().message());
    return boost::json::parse(*result);
}

// Comparing parsed values makes the order of object keys and the spacing irrelevant.
boost::json::value json(const std::string& text) {
    return boost::json::parse(text);
}

constexpr const char* inner_page = R"(<!doctype html><script>
(async () => {
  const report = { bridge: typeof window.tavrel,
                   handler: typeof window.webkit?.messageHandlers?.tavrel };
  try { await window.tavrel.invoke('echo', { text: 'from a frame' }); report.invoke = 'resolved'; }
  catch (e) { report.invoke = e; }
  try { report.parent = typeof parent.document; } catch (e) { report.parent = e.name; }
  try { report.viaTop = await parent.tavrel.invoke('echo', { text: 'via the top' }); }
  catch (e) { report.viaTop = e.name ?? e; }
  parent.postMessage(report, '*');
})();
</script>)";

TEST(Bridge, AnAllowedCallResolvesAndEveryOtherRejectsWithoutRunningTheHandler) {
    PageServer server(
        {{"/page.html", "<!doctype html><title>remote</title>"}, {"/inner.html", inner_page}});
    const auto framing = [&](const char* host) {
        return R"(<!doctype html><script>
        window.frameReport = new Promise((done) => addEventListener('message', (e) => done(e.data)));
        </script><iframe src=")" +
               server.url(host, "/inner.html") + R"("></iframe>)";
    };
    server.serve("/frame.html", framing("localhost"));
    server.serve("/same_origin_frame.html", framing("127.0.0.1"));
    int runs = 0;
    auto shell = make_shell(
        {{"echo",
          {{"text", webshell::ArgKind::Text}},
          {"main"},
          {own_origin(), server.origin("127.0.0.1")},
          [&](const webshell::Call& call) -> Result<boost::json::value> {
              ++runs;
              return boost::json::object{{"window", call.window}, {"text", call.args.text("text")}};
          }}});
    ASSERT_TRUE(shell);
    auto* main = *shell->open(page_window("main", own_url("index.html")));
    auto* other = *shell->open(page_window("other", own_url("index.html")));
    ASSERT_TRUE(wait_for_page(*main, own_origin()));
    ASSERT_TRUE(wait_for_page(*other, own_origin()));

    const struct {
        webshell::Window* window;
        const char* call;
        const char* outcome;
    } own_pages[] = {
        {main, "tavrel.invoke('echo', { text: 'hi \"there\"', extra: 1 })",
         R"({"value":{"window":"main","text":"hi \"there\""}})"},
        {main, "tavrel.invoke('nope')", R"({"error":"unknown command \"nope\""})"},
        {main, "tavrel.invoke('echo')",
         R"({"error":"command \"echo\": argument \"text\" is missing"})"},
        {main, "tavrel.invoke('echo', { text: 5 })",
         R"({"error":"command \"echo\": argument \"text\" must be a text"})"},
        {main, "tavrel.invoke('echo', 'text')",
         R"({"error":"command \"echo\": the arguments must be an object"})"},
        {other, "tavrel.invoke('echo', { text: 'hi' })",
         R"({"error":"command \"echo\" is not allowed for window \"other\" at tavrel://localhost"})"},
    };
    for (const auto& c : own_pages) {
        EXPECT_EQ(outcome(*c.window, c.call), json(c.outcome)) << c.call;
    }
    EXPECT_EQ(runs, 1);

    // Arguments that JSON cannot carry still settle the call.
    EXPECT_EQ(outcome(*main,
                      "tavrel.invoke('echo', { text: 1n }).catch((e) => "
                      "e.startsWith('command \"echo\": the arguments are not JSON'))"),
              json(R"({"value":true})"));

    ASSERT_TRUE(main->navigate(server.url("127.0.0.1", "/page.html")));
    ASSERT_TRUE(wait_for_page(*main, server.origin("127.0.0.1")));
    EXPECT_EQ(outcome(*main, "tavrel.invoke('echo', { text: 'remote' })"),
              json(R"({"value":{"window":"main","text":"remote"}})"));

    ASSERT_TRUE(main->navigate(server.url("localhost", "/page.html")));
    ASSERT_TRUE(wait_for_page(*main, server.origin("localhost")));
    EXPECT_EQ(outcome(*main, "tavrel.invoke('echo', { text: 'remote' })"),
              json(R"({"error":"command \"echo\" is not allowed for window \"main\" at )" +
                   server.origin("localhost").text() + "\"}"));

    // A frame of another origin inside an allowed page reaches nothing.
    ASSERT_TRUE(main->navigate(server.url("127.0.0.1", "/frame.html")));
    ASSERT_TRUE(wait_for_page(*main, server.origin("127.0.0.1")));
    EXPECT_EQ(outcome(*main, "window.frameReport"),
              json(R"({"value":{"bridge":"object","handler":"undefined",)"
                   R"("invoke":"command \"echo\" is not allowed from an embedded frame",)"
                   R"("parent":"SecurityError","viaTop":"SecurityError"}})"));
    EXPECT_EQ(runs, 2);
    // A frame of the page's own origin can use the top frame's object, as it can all of that
    // page: it calls with the rights of that origin, nothing more.
    const auto same_origin = server.url("127.0.0.1", "/same_origin_frame.html");
    ASSERT_TRUE(main->navigate(same_origin));
    ASSERT_TRUE(spin_until([&] {
        return main->url() == same_origin && !webkit_web_view_is_loading(main->web_view());
    }));
    EXPECT_EQ(outcome(*main, "window.frameReport"),
              json(R"({"value":{"bridge":"object","handler":"undefined",)"
                   R"("invoke":"command \"echo\" is not allowed from an embedded frame",)"
                   R"("parent":"object","viaTop":{"window":"main","text":"via the top"}}})"));
    EXPECT_EQ(runs, 3);
}

TEST(Bridge, AReplyThePageCannotReadRejectsTheCallWithTheReason) {
    // Text that is not UTF-8 reaches the page's world as an empty reply.
    auto shell = make_shell({{"odd",
                              {},
                              {"main"},
                              {own_origin()},
                              [](const webshell::Call&) -> Result<boost::json::value> {
                                  return boost::json::string("caf\xc3\xa9 \xff");
                              }}});
    ASSERT_TRUE(shell);
    auto* main = *shell->open(page_window("main", own_url("index.html")));
    ASSERT_TRUE(wait_for_page(*main, own_origin()));
    EXPECT_EQ(outcome(*main, "tavrel.invoke('odd')"),
              json(R"({"error":"command \"odd\": the program's reply cannot be read )"
                   R"x((JSON Parse error: Unexpected EOF)"})x"));
}

// Calls written by a page's own script instead of through window.tavrel.
TEST(Bridge, AMalformedCallIsAnsweredWhenItHasAnIdAndOnlyLoggedWhenNot) {
    auto shell =
        make_shell({{"echo",
                     {},
                     {"main"},
                     {own_origin()},
                     [](const webshell::Call&) -> Result<boost::json::value> { return nullptr; }}});
    ASSERT_TRUE(shell);
    auto* main = *shell->open(page_window("main", own_url("index.html")));
    ASSERT_TRUE(wait_for_page(*main, own_origin()));
    LogLines log;
    // The replies to the last two (whose ids are known) come after the shell has seen the rest.
    EXPECT_EQ(outcome(*main, R"((async () => {
        const replies = [];
        document.addEventListener('tavrel:reply', (e) => replies.push(JSON.parse(e.detail)));
        const send = (detail) =>
            document.dispatchEvent(new CustomEvent('tavrel:invoke', { detail }));
        send('secret words');
        send('["secret words"]');
        send('{"command":"echo","args":{"secret":"words"}}');
        send({ id: 1000, command: 'echo' });
        send('{"id":1001,"args":"secret words"}');
        send('{"id":1002,"command":"echo","args":{}}');
        while (replies.filter((r) => r.id >= 1000).length < 2)
          await new Promise((r) => setTimeout(r, 10));
        return replies.filter((r) => r.id >= 1000);
        })())"),
              json(R"({"value":[{"id":1001,"ok":false,"error":"the call names no command"},)"
                   R"({"id":1002,"ok":true,"value":null}]})"));
    EXPECT_EQ(log.with("a call from its page"),
              (std::vector<std::string>{
                  R"([warning] window "main": a call from its page is not JSON (12 chars))",
                  R"([warning] window "main": a call from its page is not an object (16 chars))",
                  R"([warning] window "main": a call from its page has no numeric id (44 chars))",
              }));  // the detail that is not a text is the second not JSON: counted, not logged
    EXPECT_EQ(log.with("secret"), std::vector<std::string>{});
}

TEST(Events, ReachListeningPagesInEachEmittersOrderUntilUnlistened) {
    auto shell = make_shell({webshell::listening({"main"}, {own_origin()})});
    ASSERT_TRUE(shell);
    auto* main = *shell->open(page_window("main", own_url("index.html")));
    auto* other = *shell->open(page_window("other", own_url("index.html")));
    ASSERT_TRUE(wait_for_page(*main, own_origin()));
    ASSERT_TRUE(wait_for_page(*other, own_origin()));

    EXPECT_EQ(run_js(*main, R"(
        window.ticks = []; window.lines = []; window.marks = 0;
        window.stopTicks = await tavrel.listen('tick', (m) => ticks.push(m));
        await tavrel.listen('vesk:line', (m) => lines.push(m));
        await tavrel.listen('mark', () => marks++);
        return true;)"),
              "true");
    // A window that may not listen is told so, and nothing reaches its page at all.
    EXPECT_EQ(
        outcome(*other, R"((async () => {
        document.addEventListener('tavrel:event', () => { window.leaked = true; });
        await tavrel.listen('tick', () => { window.leaked = true; });
        return 'listening'; })())"),
        json(
            R"({"error":"command \"listen\" is not allowed for window \"other\" at tavrel://localhost"})"));

    constexpr int threads = 4, each = 100;
    {
        std::vector<std::jthread> emitters;
        for (int t = 0; t < threads; ++t) {
            emitters.emplace_back([&, t] {
                for (int i = 0; i < each; ++i) {
                    shell->emit("tick", R"({"t":)" + std::to_string(t) + R"(,"i":)" +
                                            std::to_string(i) + "}");
                }
            });
        }
    }
    shell->emit("vesk:line", R"({"text":"say \"hi\"\\\n日本 </script>"})");
    auto received = run_js(*main, R"(
        while (ticks.length < 400 || lines.length < 1) await new Promise((r) => setTimeout(r, 10));
        return { ticks: ticks.map((m) => [m.event, m.payload.t, m.payload.i]), lines };)");
    ASSERT_TRUE(received) << received.error().message();
    const auto value = boost::json::parse(*received);
    std::vector<int> next(threads, 0);
    for (const auto& tick : value.at("ticks").as_array()) {
        EXPECT_EQ(tick.at(0).as_string(), "tick");
        const auto t = tick.at(1).to_number<int>();
        EXPECT_EQ(tick.at(2).to_number<int>(), next.at(t)++) << "emitter " << t;
    }
    EXPECT_EQ(value.at("lines"),
              boost::json::parse(
                  R"([{"event":"vesk:line","payload":{"text":"say \"hi\"\\\n日本 </script>"}}])"));

    EXPECT_EQ(run_js(*main, "stopTicks(); return ticks.length;"), "400");
    shell->emit("tick", R"({"t":0,"i":100})");
    shell->emit("mark", "{}");
    EXPECT_EQ(run_js(*main, R"(
        while (marks < 1) await new Promise((r) => setTimeout(r, 10));
        return ticks.length;)"),
              "400");
    EXPECT_EQ(run_js(*other, "return window.leaked ?? false;"), "false");
}

TEST(Events, TextThatIsNotUtf8ArrivesWithReplacementCharacters) {
    auto shell = make_shell({webshell::listening({"main"}, {own_origin()})});
    ASSERT_TRUE(shell);
    auto* main = *shell->open(page_window("main", own_url("index.html")));
    ASSERT_TRUE(wait_for_page(*main, own_origin()));
    ASSERT_EQ(run_js(*main, R"(
        window.lines = [];
        await tavrel.listen('vesk:line', (m) => lines.push(m.payload.text));
        return true;)"),
              "true");
    shell->emit("vesk:line", "{\"text\":\"caf\xc3\xa9 \xff!\"}");
    EXPECT_EQ(run_js(*main, R"(
        while (lines.length < 1) await new Promise((r) => setTimeout(r, 10));
        return lines;)"),
              "[\"caf\xc3\xa9 \xef\xbf\xbd!\"]");
}

}  // namespace
}  // namespace tavrel::test
