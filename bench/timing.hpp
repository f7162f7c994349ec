/*
 * Times a callable on the steady clock, which wall-clock changes don't move, once or as the median
 * of repeated calls.
 */
#pragma once

#include <algorithm>
#include <chrono>
#include <vector>

namespace tavrel::bench {

using Seconds = std::chrono::duration<double>;

template <class F>
Seconds time_once(F&& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::steady_clock::now() - start;
}

// The median of `runs` timed runs of `work`.
template <class F>
Seconds median(int runs, F&& work) {
    std::vector<Seconds> times;
    for (int i = 0; i < runs; ++i) times.push_back(time_once(work));
    // Only index runs / 2 needs its sorted place: 200 runs give the 101st smallest, not a mean of
    // the middle two. `runs` must be at least 1.
    std::nth_element(times.begin(), times.begin() + runs / 2, times.end());
    return times[runs / 2];
}

}  // namespace tavrel::bench
