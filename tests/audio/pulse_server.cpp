/*
 * Runs a PulseAudio server as a child process, with a named pipe for a microphone and a null sink
 * for a speaker, and points this process's ALSA default device at it. Samples pass from the queue
 * to the feeder thread, through the pipe into the server, and on to whoever records. For the
 * output side, a parec child records the default sink's monitor into a second pipe, where a reader
 * thread tracks the peak and the byte count. The server has to be up before feeding or monitoring
 * starts.
 */
#include "audio/pulse_server.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include <fmt/format.h>

extern char** environ;

namespace tavrel::audio::test {
namespace {

using namespace std::chrono_literals;

// Waits up to `limit` for `done`, checking every 10 ms.
template <class Done>
bool poll_until(Done done, std::chrono::milliseconds limit) {
    // The condition is tested before the clock, so it runs at least once even with a zero limit,
    // and once more after the last sleep.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

}  // namespace

PulseServer::PulseServer()
    : fifo_(dir_.path() / "mic"),
      socket_(dir_.path() / "native"),
      script_(dir_.path() / "server.pa") {
    // The socket comes last, so that a server that listens has its default source set.
    std::ofstream(script_) << fmt::format(
        "load-module module-pipe-source source_name=mic file={} format=s16le rate=48000 "
        "channels=2\n"
        "load-module module-null-sink\n"
        "set-default-source mic\n"
        "load-module module-native-protocol-unix auth-anonymous=1 socket={}\n",
        fifo_.string(), socket_.string());
    if (!start()) return;

    if (const char* old = std::getenv("PULSE_SERVER")) saved_server_ = old;
    setenv("PULSE_SERVER", ("unix:" + socket_.string()).c_str(), 1);
    // ALSA's pulse plugin connects through libpulse, which finds the server by PULSE_SERVER, so
    // this comes after the variable is set and only for a server that started.
    alsa_.emplace("type pulse");
}

bool PulseServer::start() {
    const std::string runtime = "XDG_RUNTIME_DIR=" + dir_.path().string();
    const std::string home = "HOME=" + dir_.path().string();
    const std::string path =
        std::string("PATH=") + (std::getenv("PATH") ? std::getenv("PATH") : "");
    // The child gets these three variables and nothing else, so a PULSE_SERVER set in this process
    // does not reach it. The array points into the strings above, which must outlive the spawn.
    std::array<char*, 4> env = {const_cast<char*>(runtime.c_str()), const_cast<char*>(home.c_str()),
                                const_cast<char*>(path.c_str()), nullptr};
    const std::string script_arg = "--file=" + script_.string();
    // Without daemonizing, the spawned pid is the server itself, which the later signals and
    // waitpid rely on. The idle time of -1 keeps it running while no client is connected.
    std::vector<const char*> args = {"pulseaudio",        "-n",
                                     "--daemonize=no",    "--exit-idle-time=-1",
                                     "--use-pid-file=no", "--log-target=stderr",
                                     script_arg.c_str(),  nullptr};
    const std::string log = (dir_.path() / "server.log").string();
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    // Descriptor 1 must be open before it is copied to 2. Appending keeps the earlier output in
    // the log across a restart.
    posix_spawn_file_actions_addopen(&files, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&files, 1, 2);
    const int spawned = posix_spawnp(&pid_, "pulseaudio", &files, nullptr,
                                     const_cast<char* const*>(args.data()), env.data());
    posix_spawn_file_actions_destroy(&files);
    if (spawned != 0) {
        pid_ = -1;
        return false;
    }
    // The socket's existence is the sign of readiness, so a stale one must be gone before this
    // runs.
    if (!poll_until([&] { return std::filesystem::exists(socket_); }, 5s)) {
        kill();
        return false;
    }
    return true;
}

PulseServer::~PulseServer() {
    stop_feeding();
    if (pid_ > 0) {
        ::kill(pid_, SIGCONT);  // a frozen one, to take the SIGTERM
        ::kill(pid_, SIGTERM);
        int status = 0;
        // With WNOHANG, waitpid returns 0 while the server still runs and its pid once it is
        // reaped. After 5 s without an exit, SIGKILL follows.
        if (!poll_until([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, 5s)) kill();
    }
    alsa_.reset();
    if (saved_server_) {
        setenv("PULSE_SERVER", saved_server_->c_str(), 1);
    } else {
        unsetenv("PULSE_SERVER");
    }
}

std::string PulseServer::log() const {
    return tavrel::test::read_file(dir_.path() / "server.log");
}

// SIGKILL also ends a stopped process, so this works on a frozen server and the blocking waitpid
// returns. Clearing the pid keeps later calls from signalling a number the system may have reused.
void PulseServer::kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

void PulseServer::freeze() {
    // A stopped server keeps its sockets open, so clients see silence rather than a disconnect.
    if (pid_ > 0) ::kill(pid_, SIGSTOP);
}

bool PulseServer::restart() {
    kill();
    // A killed server leaves its socket behind; the new one is ready once it has made its own.
    std::filesystem::remove(socket_);
    return start();
}

SinkMonitor::SinkMonitor() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_adddup2(&files, fds[1], 1);
    const std::vector<const char*> args = {"parec",
                                           "--raw",
                                           "--format=s16le",
                                           "--channels=1",
                                           "--rate=24000",
                                           "--latency-msec=20",
                                           "--device=@DEFAULT_MONITOR@",
                                           nullptr};
    // Passing on this process's environment lets parec find the server through PULSE_SERVER, so
    // the server object must be built first.
    const int spawned = posix_spawnp(&pid_, "parec", &files, nullptr,
                                     const_cast<char* const*>(args.data()), environ);
    posix_spawn_file_actions_destroy(&files);
    // Only the child may hold the write end now; otherwise the reader would not see the end of the
    // pipe when parec dies.
    close(fds[1]);
    if (spawned != 0) {
        pid_ = -1;
        close(fds[0]);
        return;
    }
    reader_ = std::thread([this, fd = fds[0]] {
        std::array<std::int16_t, 480> block;
        for (ssize_t got; (got = read(fd, block.data(), sizeof block)) > 0;) {
            int peak = peak_;
            // Widening to int first matters for -32768, whose magnitude 32768 does not fit in 16
            // bits.
            for (ssize_t i = 0; i < got / 2; ++i) peak = std::max(peak, std::abs(int{block[i]}));
            peak_ = peak;
            read_ += got;
        }
        close(fd);
    });
}

SinkMonitor::~SinkMonitor() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    // Killing parec closes the pipe's write end, which ends the reader's loop; joining before that
    // would wait on a live stream.
    if (reader_.joinable()) reader_.join();
}

bool SinkMonitor::flowing(std::chrono::milliseconds limit) const {
    return poll_until([&] { return read_ > 0; }, limit);
}

void PulseServer::feed(std::int16_t left, std::int16_t right) {
    stop_feeding();
    // Set before the thread starts, or its loop could find the flag false and end at once.
    feeding_ = true;
    feeder_ = std::thread([this, left, right] {
        // Read-write, so that opening never waits for the server; the server reads the other end.
        const int fd = open(fifo_.c_str(), O_RDWR | O_NONBLOCK);
        if (fd < 0) return;
        std::vector<std::int16_t> steady;
        // 960 stereo frames are 20 ms at 48000 Hz and take 3840 bytes, under Linux's PIPE_BUF of
        // 4096.
        for (int i = 0; i < 960; ++i) steady.insert(steady.end(), {left, right});
        auto next = std::chrono::steady_clock::now();
        while (feeding_) {
            std::vector<std::int16_t> chunk = steady;
            {
                const std::lock_guard lock(queued_mutex_);
                // Queued samples replace the front of the chunk and the steady level fills the
                // rest: with 100 queued, the first 50 frames come from the queue and 910 stay
                // steady. They leave the queue before the write, so a dropped chunk loses them.
                const auto n = std::min(chunk.size(), queued_.size());
                std::copy_n(queued_.begin(), n, chunk.begin());
                queued_.erase(queued_.begin(), queued_.begin() + static_cast<std::ptrdiff_t>(n));
            }
            // A full pipe (the server stalled or gone) drops the chunk rather than wait; a chunk
            // under PIPE_BUF is written whole or not at all, so frames stay aligned.
            (void)!write(fd, chunk.data(), chunk.size() * sizeof(std::int16_t));
            // Advancing a fixed schedule, instead of sleeping 20 ms after each write, keeps the
            // time spent in the loop from adding up as drift.
            next += 20ms;
            std::this_thread::sleep_until(next);
        }
        close(fd);
    });
}

// Takes interleaved left and right samples, so the count must be even or the channels of whatever
// is queued behind them swap. Nothing is sent until a feeder runs, and what is left when it stops
// waits for the next one.
void PulseServer::play(std::vector<std::int16_t> frames) {
    const std::lock_guard lock(queued_mutex_);
    queued_.insert(queued_.end(), frames.begin(), frames.end());
}

void PulseServer::stop_feeding() {
    // The feeder checks the flag once per chunk, so the join can take about 20 ms.
    feeding_ = false;
    if (feeder_.joinable()) feeder_.join();
}

}  // namespace tavrel::audio::test
