#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "util/log.hpp"

// Warnings a page can cause at will (a refused call, a malformed message), logged once a minute
// per kind: a page repeating one in a loop would otherwise rotate all earlier history out of the
// log. Main thread only.
namespace tavrel::webshell {

using Clock = std::function<std::chrono::steady_clock::time_point()>;

class RepeatLimit {
  public:
    using TimePoint = std::chrono::steady_clock::time_point;

    // No clock: the steady clock.
    explicit RepeatLimit(Clock clock = {}, std::chrono::seconds period = std::chrono::seconds(60))
        : clock_(clock ? std::move(clock) : Clock(std::chrono::steady_clock::now)),
          period_(period) {}

    // Logs `line` at warning level unless a line of the same `key` was logged less than a
    // period ago; then it only counts it. The next line logged for that key, by this call or
    // another's, says how many went unlogged.
    void warn(std::string_view key, std::string_view line) {
        const TimePoint now = clock_();
        sweep(now, key);
        auto it = seen_.find(key);
        if (it == seen_.end()) {
            log::program().warn("{}", line);
            seen_.emplace(std::string(key), Seen{now, std::string(line), 0});
            return;
        }
        Seen& seen = it->second;
        if (now - seen.logged < period_) {
            ++seen.unlogged;
            seen.line = line;
            return;
        }
        log::program().warn("{}", seen.unlogged > 0 ? summary(line, seen, now) : std::string(line));
        seen = Seen{now, std::string(line), 0};
    }
    void warn(std::string_view line) { warn(line, line); }

  private:
    struct Seen {
        TimePoint logged;
        std::string line;  // the last one counted, for the summary
        std::uint64_t unlogged = 0;
    };

    static std::string summary(std::string_view line, const Seen& seen, TimePoint now) {
        const auto since = std::chrono::duration_cast<std::chrono::seconds>(now - seen.logged);
        return fmt::format("{} ({} more not logged in the {} s since the last such line)", line,
                           seen.unlogged, since.count());
    }

    // Keys whose period is over are forgotten, so that the table holds only what pages repeat
    // now; what they counted is logged on the way out.
    void sweep(TimePoint now, std::string_view except) {
        for (auto it = seen_.begin(); it != seen_.end();) {
            if (it->first == except || now - it->second.logged < period_) {
                ++it;
                continue;
            }
            if (it->second.unlogged > 0) {
                log::program().warn("{}", summary(it->second.line, it->second, now));
            }
            it = seen_.erase(it);
        }
    }

    Clock clock_;
    std::chrono::seconds period_;
    std::map<std::string, Seen, std::less<>> seen_;
};

}  // namespace tavrel::webshell
