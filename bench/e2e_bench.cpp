// Latency of whole turns on loopback: the real program against the real local server, as the
// end-to-end suite runs them. Prints, over 20 spoken "what time is it" turns, the time from the
// talk key's release to the transcript and to the reply text reaching the vesk (the program's
// `effect Line(…)` log lines, polled every few milliseconds).
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "e2e/session.hpp"

namespace {

using Ms = std::chrono::duration<double, std::milli>;

void print(const char* what, std::vector<Ms> times) {
    if (times.empty()) {
        fmt::print("{:<34} no turn completed\n", what);
        return;
    }
    std::sort(times.begin(), times.end());
    const auto at = [&](double q) {
        return times[static_cast<std::size_t>(q * (times.size() - 1))];
    };
    fmt::print("{:<34} p50 {:7.1f} ms  p90 {:7.1f} ms  max {:7.1f} ms  ({} turns)\n", what,
               at(0.5).count(), at(0.9).count(), times.back().count(), times.size());
}

}  // namespace

int main() {
    using namespace std::chrono_literals;
    tavrel::e2e::Session session(TAVREL_E2E_ARTIFACTS, "{}");
    if (const auto failure = session.failure(); !failure.empty()) {
        fmt::print(stderr, "{}\n", failure);
        return 1;
    }
    if (!session.sign_in() || !session.log().next("nothing pending at start")) {
        fmt::print(stderr, "sign-in failed\n");
        return 1;
    }
    std::vector<Ms> transcript, reply;
    int missed = 0;
    // One turn first, not counted: the server's first recognition is its slowest.
    for (int turn = 0; turn <= 20; ++turn) {
        auto& log = session.log();
        log.skip();
        if (!session.press_talk() || !session.speak("what time is it")) return 1;
        const auto released = session.spoken();
        // The transcript may come as a piece while the key is held: the one that counts follows
        // the release.
        const bool heard = log.next("effect StopCapture", 10s) &&
                           log.next(R"(effect Line("what time is it"))", 10s);
        const auto heard_at = std::chrono::steady_clock::now();
        const bool answered = heard && log.next(R"(effect Line("It is )", 10s);
        const auto answered_at = std::chrono::steady_clock::now();
        log.next("effect Vesk(Idle)", 10s);
        if (turn == 0) continue;
        if (!answered) {
            ++missed;
            continue;
        }
        transcript.push_back(heard_at - released);
        reply.push_back(answered_at - released);
    }
    fmt::print("e2e_bench: 20 turns on loopback, tavrel and tavrel-server\n");
    print("release to transcript", transcript);
    print("release to reply text on the vesk", reply);
    if (missed) fmt::print("{} turns misheard, left out\n", missed);
}
