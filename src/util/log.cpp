#include "util/log.hpp"

#include <cctype>

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include "util/files.hpp"

namespace tavrel::log {
namespace {

constexpr std::size_t max_file_bytes = 40000;
constexpr std::size_t kept_old_files = 1;
// The log says what the user did and when: theirs alone.
constexpr auto file_mode = std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;

// The level in capitals ("INFO", "WARNING", "ERROR"); spdlog only has lower case.
class UpperLevel final : public spdlog::custom_flag_formatter {
  public:
    void format(const spdlog::details::log_msg& msg, const std::tm&,
                spdlog::memory_buf_t& dest) override {
        for (char c : spdlog::level::to_string_view(msg.level)) {
            dest.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
        }
    }
    // spdlog clones custom flags along with the formatter that holds them.
    std::unique_ptr<custom_flag_formatter> clone() const override {
        return std::make_unique<UpperLevel>();
    }
};

std::unique_ptr<spdlog::formatter> line_form() {
    auto f = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::utc);
    // The flag must be added before the pattern is set, since setting the pattern looks up the
    // handler for %*. A line then ends like "[tavrel][WARNING] text".
    f->add_flag<UpperLevel>('*').set_pattern("[%Y-%m-%d][%H:%M:%S][%n][%*] %v");
    return f;
}

std::shared_ptr<spdlog::sinks::sink> standard_output() {
    static auto sink = [] {
        auto s = std::make_shared<spdlog::sinks::stdout_sink_mt>();
        s->set_formatter(line_form());
        return s;
    }();
    return sink;
}

spdlog::logger& make(const char* target) {
    auto* logger = new spdlog::logger(target, standard_output());  // lives for the process
    logger->set_level(spdlog::level::info);
    // Lines below info are dropped, so this flushes each line that is written.
    logger->flush_on(spdlog::level::info);
    return *logger;
}

}  // namespace

spdlog::logger& program() {
    static spdlog::logger& logger = make("tavrel");
    return logger;
}

spdlog::logger& microphone() {
    static spdlog::logger& logger = make("tavrel::audio");
    return logger;
}

Result<void> to_file(const std::filesystem::path& file) {
    if (auto made = files::make_directories(file.parent_path(), std::filesystem::perms::owner_all);
        !made) {
        return fail("opening the log file " + file.string(), made.error());
    }
    // The sink opens the file at start and again at each rotation (the old one is renamed, its
    // mode with it): each time it finds it made, with the mode, before it opens it.
    spdlog::file_event_handlers handlers;
    handlers.before_open = [](const spdlog::filename_t& name) {
        if (auto made = files::prepare_file(name, file_mode); !made) {
            throw spdlog::spdlog_ex(made.error().chain());
        }
    };
    std::shared_ptr<spdlog::sinks::sink> sink;
    try {
        sink = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(
            file.string(), max_file_bytes, kept_old_files, false, handlers);
    } catch (const spdlog::spdlog_ex& e) {
        return fail("opening the log file " + file.string(), Error(e.what()));
    }
    sink->set_formatter(line_form());
    for (spdlog::logger* logger : {&program(), &microphone()}) logger->sinks().push_back(sink);
    return {};
}

}  // namespace tavrel::log
