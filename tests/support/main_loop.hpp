#pragma once

#include <chrono>
#include <functional>

namespace tavrel::test {

// What wakes a wait besides the events of the main context.
enum class Wake {
    Often,       // every 10 ms, so that a condition no event announces is seen soon after
    AtDeadline,  // the deadline alone: a measured span is woken no more than the program is
};

// Iterates the default main context until `done` holds or `limit` has passed; returns done().
bool spin_until(const std::function<bool()>& done,
                std::chrono::milliseconds limit = std::chrono::seconds(10),
                Wake wake = Wake::Often);

}  // namespace tavrel::test
