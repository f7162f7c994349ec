// Memory of the whole program beside a bare WebKitGTK 4.1 window (bare_window.cpp), in one run,
// summed over every process of each (the program or the peer and all that it started, the web
// engine's network and web processes among them): PSS and USS (private pages) from
// /proc/PID/smaps_rollup, and "alone", each page they map counted once (from /proc/PID/pagemap,
// as root), which is their PSS when no other process shares their pages: other WebKit processes
// on the machine lower PSS and USS, and the count of them is printed. The program runs as the
// end-to-end suite runs it (the real local server on port 8080, which must be free, a private
// desktop with a compositor, a PulseAudio pipe microphone) and is measured once signed in (its
// sign-in window hidden again) and after 20 spoken "what time is it" turns. The peer runs
// afterwards, alone, on a desktop of its own made the same way, and is measured as long after
// its page loaded as the program was after signing in, then again after as long as the turns
// took. `--each-turn` also prints every process after each turn; `--smaps DIR` keeps every
// process's /proc/PID/smaps at each moment measured; `--program FILE` measures another build
// of the program. Figures only.
#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <vector>

#include "e2e/session.hpp"
#include "support/desktop.hpp"
#include "support/process.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
constexpr int turns = 20;
// After the moment measured: what the moment set going (a page closing, a process ending,
// the engine's collectors) has time to finish.
constexpr auto settle = 3s;

struct Usage {
    double pss = 0, uss = 0;  // MiB
};

struct Proc {
    pid_t pid;
    std::string name;
    Usage usage;
};

// The process's PSS and USS; none once it has gone.
std::optional<Usage> usage_of(pid_t pid) {
    std::ifstream in(fmt::format("/proc/{}/smaps_rollup", pid));
    if (!in) return std::nullopt;
    Usage usage;
    bool read = false;
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string key;
        double kb = 0;
        if (!(fields >> key >> kb)) continue;
        if (key == "Pss:") {
            usage.pss += kb / 1024;
            read = true;
        } else if (key == "Private_Clean:" || key == "Private_Dirty:") {
            usage.uss += kb / 1024;
        }
    }
    if (!read) return std::nullopt;
    return usage;
}

// Adds the physical pages that the process maps now to `pages`, from /proc/PID/pagemap (as
// root): a figure that no other process's sharing changes, unlike PSS and USS.
void add_pages(pid_t pid, std::unordered_set<std::uint64_t>& pages) {
    const int pagemap = open(fmt::format("/proc/{}/pagemap", pid).c_str(), O_RDONLY | O_CLOEXEC);
    if (pagemap < 0) return;
    const auto page_size = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    std::ifstream smaps(fmt::format("/proc/{}/smaps", pid));
    std::uintptr_t start = 0, end = 0;
    std::vector<std::uint64_t> entries;
    for (std::string line; std::getline(smaps, line);) {
        unsigned long from = 0, to = 0;
        if (std::sscanf(line.c_str(), "%lx-%lx ", &from, &to) == 2) {
            start = from;
            end = to;
            continue;
        }
        unsigned long rss = 0;
        // Only the mappings with pages in memory: the engine reserves far more than it uses.
        if (std::sscanf(line.c_str(), "Rss: %lu kB", &rss) != 1 || rss == 0) continue;
        entries.resize((end - start) / page_size);
        const auto bytes = entries.size() * sizeof(std::uint64_t);
        const auto offset = static_cast<off_t>(start / page_size * sizeof(std::uint64_t));
        if (pread(pagemap, entries.data(), bytes, offset) != static_cast<ssize_t>(bytes)) continue;
        for (const std::uint64_t entry : entries) {
            const bool present = entry >> 63;
            if (present) pages.insert(entry & ((std::uint64_t{1} << 55) - 1));
        }
    }
    close(pagemap);
}

std::string name_of(pid_t pid) {
    std::ifstream in(fmt::format("/proc/{}/comm", pid));
    std::string name;
    std::getline(in, name);
    return name;
}

// `root` and every process that descends from it.
std::vector<pid_t> tree(pid_t root) {
    std::map<pid_t, pid_t> parent;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const pid_t pid = std::atoi(entry.path().filename().c_str());
        if (pid <= 0) continue;
        std::ifstream in(entry.path() / "stat");
        const std::string text((std::istreambuf_iterator<char>(in)), {});
        const auto close = text.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(text.substr(close + 2));
        std::string state;
        pid_t ppid = 0;
        if (rest >> state >> ppid) parent[pid] = ppid;
    }
    std::vector<pid_t> found;
    for (const auto& [pid, _] : parent) {
        for (pid_t p = pid; p > 0;) {
            if (p == root) {
                found.push_back(pid);
                break;
            }
            const auto up = parent.find(p);
            p = up == parent.end() ? 0 : up->second;
        }
    }
    return found;
}

// How many processes besides `measured` map the web engine's library: pages they share count
// less in PSS, and their file pages leave USS.
int engine_neighbours(const std::vector<Proc>& measured) {
    int count = 0;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const pid_t pid = std::atoi(entry.path().filename().c_str());
        if (pid <= 0 || std::ranges::any_of(measured, [&](const Proc& p) { return p.pid == pid; }))
            continue;
        std::ifstream in(entry.path() / "maps");
        const std::string maps((std::istreambuf_iterator<char>(in)), {});
        if (maps.contains("libwebkit2gtk-4.1.so")) ++count;
    }
    return count;
}

struct Snapshot {
    std::vector<Proc> procs;
    double alone = 0;  // MiB: every page any of them maps, once; their PSS with no one else
    int neighbours = 0;
};

// Where `--smaps DIR` keeps every process's /proc/PID/smaps at each moment measured.
std::optional<fs::path> smaps_dir;

Snapshot measure(pid_t root, std::string_view when) {
    std::vector<Proc> procs;
    std::unordered_set<std::uint64_t> pages;
    for (pid_t pid : tree(root)) {
        if (auto usage = usage_of(pid)) procs.push_back({pid, name_of(pid), *usage});
        add_pages(pid, pages);
    }
    if (smaps_dir) {
        // Read, not copied: the kernel gives its files no size.
        for (const auto& p : procs) {
            std::ifstream in(fmt::format("/proc/{}/smaps", p.pid));
            std::ofstream(*smaps_dir / fmt::format("{}-{}-{}", when, p.name, p.pid)) << in.rdbuf();
        }
    }
    const double alone = static_cast<double>(pages.size()) *
                         static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
    return {procs, alone, engine_neighbours(procs)};
}

Usage total(const Snapshot& snapshot) {
    Usage sum;
    for (const auto& p : snapshot.procs) {
        sum.pss += p.usage.pss;
        sum.uss += p.usage.uss;
    }
    return sum;
}

void print_procs(std::string_view who, std::string_view when, const Snapshot& snapshot) {
    fmt::print("  {} {} ({} other processes mapped the web engine):\n", who, when,
               snapshot.neighbours);
    for (const auto& p : snapshot.procs) {
        fmt::print("    {:<22} {:>8}  PSS {:7.1f}  USS {:7.1f}\n", p.name, p.pid, p.usage.pss,
                   p.usage.uss);
    }
}

bool gone(const Snapshot& snapshot) {
    for (const auto& p : snapshot.procs) {
        if (kill(p.pid, 0) == 0) return false;
    }
    return true;
}

struct Figures {
    Snapshot start, later;
    Clock::duration between{};
};

std::optional<Figures> run_program(const tavrel::e2e::ProgramRun& run, bool each_turn) {
    std::optional<tavrel::e2e::Session> session;
    session.emplace(TAVREL_MEMORY_ARTIFACTS, "{}", run);
    if (const auto failure = session->failure(); !failure.empty()) {
        fmt::print(stderr, "{}\n", failure);
        return std::nullopt;
    }
    if (!session->sign_in() || !session->log().next("nothing pending at start")) {
        fmt::print(stderr, "sign-in failed\n");
        return std::nullopt;
    }
    const pid_t program = session->program_pid();
    Figures figures;
    std::this_thread::sleep_for(settle);
    figures.start = measure(program, "signed-in");
    const auto started = Clock::now();
    for (int turn = 1; turn <= turns; ++turn) {
        auto& log = session->log();
        log.skip();
        if (!session->press_talk() || !session->speak("what time is it") ||
            !log.next("effect Vesk(Idle)", 20s)) {
            fmt::print(stderr, "turn {} did not end at rest\n", turn);
            return std::nullopt;
        }
        if (each_turn) {
            const auto when = fmt::format("turn-{:02}", turn);
            print_procs("tavrel", when, measure(program, when));
        }
    }
    std::this_thread::sleep_for(settle);
    figures.later = measure(program, "after-turns");
    figures.between = Clock::now() - started;
    session.reset();
    // The peer is measured alone: shared pages would otherwise be split with these.
    tavrel::test::wait_until([&] { return gone(figures.later); }, 10s);
    return figures;
}

std::optional<Figures> run_peer(Clock::duration between) {
    const tavrel::test::Desktop desktop(
        tavrel::test::Desktop::Options{.window_manager = true, .compositor = true});
    const fs::path dir = fs::temp_directory_path() / fmt::format("tavrel-bare-{}", getpid());
    fs::create_directories(dir / "data");
    setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    const fs::path out = dir / "peer.log";
    Figures figures;
    {
        tavrel::test::ProcessOptions options;
        options.output_file = out.string();
        const tavrel::test::Process peer({TAVREL_BARE_WINDOW}, options);
        const bool loaded = tavrel::test::wait_until(
            [&] {
                std::ifstream in(out);
                const std::string text((std::istreambuf_iterator<char>(in)), {});
                return text.contains("loaded");
            },
            30s);
        if (loaded) {
            std::this_thread::sleep_for(settle);
            figures.start = measure(peer.pid(), "peer-loaded");
            std::this_thread::sleep_for(between);
            figures.later = measure(peer.pid(), "peer-idle");
        }
    }
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    if (figures.start.procs.empty()) {
        fmt::print(stderr, "the bare window did not load its page\n");
        return std::nullopt;
    }
    return figures;
}

void print_row(std::string_view when, const Snapshot& ours, const Snapshot& peer) {
    const Usage a = total(ours), b = total(peer);
    fmt::print(
        "{:<30} {:7.1f} {:7.1f} {:7.1f}   {:7.1f} {:7.1f} {:7.1f}   {:5.2f}x {:5.2f}x {:5.2f}x\n",
        when, a.pss, a.uss, ours.alone, b.pss, b.uss, peer.alone, a.pss / b.pss, a.uss / b.uss,
        ours.alone / peer.alone);
}

}  // namespace

int main(int argc, char** argv) {
    bool each_turn = false;
    tavrel::e2e::ProgramRun run;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--each-turn") {
            each_turn = true;
        } else if (arg == "--program" && i + 1 < argc) {
            run.file = argv[++i];
        } else if (arg == "--smaps" && i + 1 < argc) {
            smaps_dir = argv[++i];
            fs::create_directories(*smaps_dir);
        } else {
            fmt::print(stderr,
                       "usage: memory_bench [--each-turn] [--smaps DIR] [--program FILE]\n");
            return 2;
        }
    }
    const auto ours = run_program(run, each_turn);
    if (!ours) return 1;
    const auto peer = run_peer(ours->between);
    if (!peer) return 1;

    fmt::print(
        "memory_bench: MiB over every process, the program's beside a bare WebKitGTK 4.1 "
        "window's\n");
    fmt::print("{:<30} {:>23}   {:>23}   {:>20}\n", "", "tavrel", "peer", "ratio");
    fmt::print("{:<30} {:>7} {:>7} {:>7}   {:>7} {:>7} {:>7}   {:>6} {:>6} {:>6}\n", "", "PSS",
               "USS", "alone", "PSS", "USS", "alone", "PSS", "USS", "alone");
    print_row("signed in / page loaded", ours->start, peer->start);
    print_row(fmt::format("after {} turns / as long idle", turns), ours->later, peer->later);
    fmt::print(
        "tavrel: the program and every process it started, {} s after signing in and {} s after "
        "the last turn;\npeer: bare_window (1280x800, transparent, an empty transparent page) and "
        "its engine's processes, {} s\nafter its page loaded and {:.0f} s later. PSS and USS as "
        "the kernel counts them now: other processes\nmapping the same pages (counted below) "
        "lower both; alone: each page the processes map, once,\nwhich is their PSS when no other "
        "process shares their pages. ratio = tavrel / peer\n",
        settle.count(), settle.count(), settle.count(),
        std::chrono::duration<double>(ours->between).count());
    print_procs("tavrel", "signed in", ours->start);
    print_procs("tavrel", fmt::format("after {} turns", turns), ours->later);
    print_procs("peer", "page loaded", peer->start);
    print_procs("peer", "as long idle", peer->later);
}
