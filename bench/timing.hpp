#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <limits>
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

// The value at `percent` % of `values` in order: the one at index n × percent / 100 (the last for
// 100), as the Python peers take theirs, so that both sides of a figure are read alike. NaN for
// no values.
inline double percentile(std::vector<double> values, int percent) {
    if (values.empty()) return std::numeric_limits<double>::quiet_NaN();
    const std::size_t at =
        std::min(values.size() - 1, values.size() * static_cast<std::size_t>(percent) / 100);
    std::ranges::nth_element(values, values.begin() + static_cast<std::ptrdiff_t>(at));
    return values[at];
}

}  // namespace tavrel::bench
