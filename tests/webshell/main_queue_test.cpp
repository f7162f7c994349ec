/*
 * Checks that MainQueue runs posted tasks on the thread driving its GLib main context, in order,
 * until it is closed. Loop supplies a private context, which the test thread iterates by hand, so
 * tasks run only inside run_until.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "webshell/main_queue.hpp"

namespace tavrel::webshell {
namespace {

// A main context of the test's own, run by the test thread until `done` or 10 s.
struct Loop {
    GMainContext* context = g_main_context_new();
    ~Loop() { g_main_context_unref(context); }
    bool run_until(const std::function<bool()>& done) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done() && std::chrono::steady_clock::now() < limit) {
            // FALSE keeps the iteration from blocking when nothing is ready, so the deadline is
            // still checked.
            g_main_context_iteration(context, FALSE);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return done();
    }
};

TEST(MainQueue, KeepsEachPostersOrderAndRunsOnTheMainThread) {
    Loop loop;
    auto queue = MainQueue::create(loop.context);
    constexpr int posters = 4, each = 500;
    std::vector<std::pair<int, int>> ran;  // main thread only
    bool off_main = false;
    const auto main_id = std::this_thread::get_id();
    // Declared after the queue, so the threads are joined before the test's hold on it is
    // released, even on an early return.
    std::vector<std::jthread> threads;
    for (int t = 0; t < posters; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < each; ++i) {
                queue->post([&, t, i] {
                    off_main |= std::this_thread::get_id() != main_id;
                    ran.emplace_back(t, i);
                });
            }
        });
    }
    ASSERT_TRUE(loop.run_until([&] { return ran.size() == posters * each; }));
    EXPECT_FALSE(off_main);
    std::vector<int> next(posters, 0);
    // Posters may interleave, but each one's numbers must run 0, 1, 2 and so on without gaps.
    for (auto [t, i] : ran) EXPECT_EQ(i, next[t]++) << "poster " << t;
}

TEST(MainQueue, ATaskThatPostsQueuesBehindWhatIsWaiting) {
    Loop loop;
    auto queue = MainQueue::create(loop.context);
    std::vector<int> ran;
    // The task posting 3 runs while 2 is already waiting, so 3 must go behind it instead of
    // running at once.
    queue->post([&] {
        ran.push_back(1);
        queue->post([&] { ran.push_back(3); });
    });
    queue->post([&] { ran.push_back(2); });
    ASSERT_TRUE(loop.run_until([&] { return ran.size() == 3; }));
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
}

TEST(MainQueue, ClosingDropsWhatIsPendingAndWhatComesLater) {
    Loop loop;
    auto queue = MainQueue::create(loop.context);
    int ran = 0;
    queue->post([&] { ++ran; });
    queue->close();
    queue->post([&] { ++ran; });
    // A later queue on the same context drains after the closed one would have.
    auto later = MainQueue::create(loop.context);
    bool done = false;
    // When this task has run, the context has passed the point where the closed queue's tasks
    // would have run, so a count of 0 is conclusive.
    later->post([&] { done = true; });
    ASSERT_TRUE(loop.run_until([&] { return done; }));
    EXPECT_EQ(ran, 0);
}

}  // namespace
}  // namespace tavrel::webshell
