// Figures for the server link, each beside a peer measured in the same run:
//   parse_message against a plain Boost.JSON parse of the same text;
//   server send → Event on the event queue, against a python3-websockets client;
//   audio blocks per second the writer sustains, against the same client sending them.
// Both network figures go over loopback to one python3-websockets server, which is part of
// what they measure.
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include <boost/json/parse.hpp>

#include "link/messages.hpp"
#include "link/scripted_server.hpp"
#include "link/stream.hpp"
#include "link/test_runtime.hpp"
#include "timing.hpp"

namespace tavrel {
namespace {

using bench::percentile;
using boost::json::object;
using clock = std::chrono::steady_clock;

// Both parse benchmarks read this same text, so the ratio printed at the end compares equal work.
constexpr std::string_view transcript =
    R"({"type":"transcript","final":"what is the weather like","interim":" in lisbon tomorrow"})";

// BENCHMARK registers the function under its own name, which main looks up in the recorder's
// times; renaming it here alone would lose the ratio. DoNotOptimize keeps the compiler from
// dropping a parse whose result is unused.
void parse_message(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(link::parse_message(transcript));
    state.SetBytesProcessed(state.iterations() * transcript.size());
}
BENCHMARK(parse_message);

void boost_json_parse(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(boost::json::parse(transcript));
    state.SetBytesProcessed(state.iterations() * transcript.size());
}
BENCHMARK(boost_json_parse);

// Keeps each benchmark's time per iteration for the ratio.
class Recorder : public benchmark::ConsoleReporter {
  public:
    // Stores the times first, then hands the runs on so the usual console table still appears. A
    // second run with the same name overwrites the first.
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) times[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

// Takes the action by value so it can be moved into a list of exactly one action.
object script(object action) {
    return object{{"subprotocols", boost::json::array{"tavrel"}},
                  {"actions", boost::json::array{std::move(action)}}};
}

// Runs the python peer and returns the JSON line it prints.
boost::json::object peer(const std::string& mode, const std::string& address, int count) {
    // The shell runs this line. The single quotes keep the address one argument, so it must not
    // contain a single quote itself.
    const std::string command = "/usr/bin/python3 " TAVREL_BENCH_PEER " " + mode + " '" + address +
                                "' " + std::to_string(count);
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buffer[512];
        while (fgets(buffer, sizeof buffer, p)) out += buffer;
        pclose(p);
    }
    // Empty output, including a failed popen, becomes an empty object for the caller to test.
    // Output that is not a JSON object throws.
    return out.empty() ? object{} : boost::json::parse(out).as_object();
}

void latency(int count) {
    test::TestRuntime runtime;
    test::ScriptedServer server(script(object{{"stamped", count}}));
    auto [sender, events] = link::make_event_queue(runtime.executor());
    auto stream =
        link::Stream::open(runtime.executor(), server.address("/loop"), "tok", std::move(sender));
    // The coroutine reaches its captures through this closure, so the closure needs a name and
    // must outlive the run below.
    auto measure = [&]() -> boost::asio::awaitable<std::vector<double>> {
        std::vector<double> delays;
        while (delays.size() < static_cast<std::size_t>(count)) {
            auto item = co_await events.receive();
            // Read straight after the resume, so that parsing the stamp is not counted in the
            // delay.
            const auto now = clock::now().time_since_epoch();
            if (!item || !*item) break;
            // The interim text carries the send time as nanoseconds on the steady clock's epoch. A
            // stamp of 5000000 received at 5120000 gives 120 us. An event of another kind throws
            // here.
            const auto sent = std::stoll(std::get<link::Event::Transcript>((*item)->value).interim);
            delays.push_back(
                std::chrono::duration<double, std::micro>(now - std::chrono::nanoseconds(sent))
                    .count());
            stream.context("{}");
        }
        co_return delays;
    };
    // A run that yields no value becomes an empty list, which the size check below reports as zero
    // messages.
    auto delays = runtime.run(measure(), std::chrono::minutes(2)).value_or(std::vector<double>{});
    if (delays.size() < static_cast<std::size_t>(count)) {
        std::printf("latency: the link stopped after %zu messages\n", delays.size());
        return;
    }
    test::ScriptedServer peer_server(script(object{{"stamped", count}}));
    const auto theirs = peer("latency", peer_server.address("/loop"), count);
    std::printf("server send -> Event on the queue, %d messages: p50 %.0f us, p99 %.0f us\n", count,
                percentile(delays, 50), percentile(delays, 99));
    if (!theirs.empty()) {
        std::printf("python3-websockets client, same server:   p50 %.0f us, p99 %.0f us\n",
                    theirs.at("p50").to_number<double>(), theirs.at("p99").to_number<double>());
    }
}

void audio(int count) {
    // Timed by the server, from the first block to the last, the same way for both clients.
    auto blocks_per_second = [count](auto send) {
        test::ScriptedServer server(script(object{{"count", count}}));
        send(server.address("/loop"));
        auto counted = server.next_with("counted", std::chrono::minutes(2));
        if (!counted) return 0.0;
        // The span from first block to last holds count - 1 gaps: 20000 blocks over 2 seconds give
        // 19999 / 2 = 9999.5 per second.
        return (count - 1) / counted->at("seconds").to_number<double>();
    };
    test::TestRuntime runtime;
    const double ours = blocks_per_second([&](const std::string& address) {
        auto [sender, events] = link::make_event_queue(runtime.executor());
        auto stream = link::Stream::open(runtime.executor(), address, "tok", std::move(sender));
        for (int i = 0; i < count; ++i) stream.audio(std::vector<std::int16_t>(320));
    });
    // The peer's own output is ignored here; its rate comes from the server's count, as ours does.
    const double theirs =
        blocks_per_second([&](const std::string& address) { peer("audio", address, count); });
    std::printf(
        "audio blocks of 320 samples written per second: %.0f (python3-websockets client"
        " %.0f, ratio %.2f)\n",
        ours, theirs, theirs > 0 ? ours / theirs : 0.0);
}

}  // namespace
}  // namespace tavrel

int main(int argc, char** argv) {
    // Line buffering must be set before anything is printed; it makes each line appear at once
    // even when stdout is a pipe.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    benchmark::Initialize(&argc, argv);
    tavrel::Recorder recorder;
    benchmark::RunSpecifiedBenchmarks(&recorder);
    // A benchmark left out by a command-line filter reads as 0 here, and the ratio is then
    // skipped. With 200 ns against 800 ns the line says 0.25 and 4.00x.
    const double ours = recorder.times["parse_message"],
                 theirs = recorder.times["boost_json_parse"];
    if (ours > 0 && theirs > 0) {
        std::printf("\nparse_message takes %.2f of the time of boost::json::parse (%.2fx faster)\n",
                    ours / theirs, theirs / ours);
    }
    tavrel::latency(10000);
    tavrel::audio(20000);
}
