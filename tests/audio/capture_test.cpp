#include "audio/capture.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "audio/alsa_default.hpp"
#include "audio/capture_probe.hpp"
#include "audio/sample_format.hpp"
#include "support/files.hpp"

namespace tavrel::audio {

using namespace std::chrono_literals;
namespace {

using namespace test;

// A device that passes floats only, one that passes integers only (the capture then takes
// I16), and one that offers MU_LAW alone. The null device under them discards what it gets;
// the file plugin on top replaces the samples read with the file's.
constexpr const char* floats_only = R"(type lfloat slave { pcm "null" format S16_LE })";
constexpr const char* integers_only = R"(type linear slave { pcm "null" format S16_LE })";
constexpr const char* mu_law_only = R"(type mulaw slave { pcm "null" format S16_LE })";

constexpr std::size_t second = 48000;  // frames, the rate the capture picks for these devices

// One second of 48 kHz stereo as the device stores it, and what the callback must get from it:
// every third frame, its channels mixed by their mean. The first frames hold the edge cases
// (frames between them are never read and hold values that would show if they were).
struct Recording {
    std::string bytes;
    Block expected;
};

template <class Sample>
Recording record(const std::vector<Sample>& edges, const std::vector<std::int16_t>& edges_out,
                 Sample (*wave)(double)) {
    Recording r;
    const auto put = [&](Sample left, Sample right) {
        for (Sample s : {left, right}) r.bytes.append(reinterpret_cast<const char*>(&s), sizeof s);
    };
    for (Sample e : edges) {
        put(e, e);
        put(wave(0.9), wave(-0.9));
        put(wave(-0.9), wave(0.9));
    }
    r.expected = edges_out;
    for (std::size_t k = 3 * edges.size(); k < second; ++k) {
        const Sample left = wave(0.9 * std::sin(0.01 * static_cast<double>(k)));
        const Sample right = wave(0.7 * std::cos(0.013 * static_cast<double>(k)));
        put(left, right);
        if (k % 3 == 0) {
            const float mean = (to_float(left) + to_float(right)) / 2.0f;
            r.expected.push_back(static_cast<std::int16_t>(mean * 32767.0f));
        }
    }
    return r;
}

Recording f32_recording() {
    return record<float>({1.5f, -1.5f, 0.5f, -0.5f}, {32767, -32767, 16383, -16383},
                         [](double x) { return static_cast<float>(x); });
}

Recording i16_recording() {
    return record<std::int16_t>({-32768, 16384, 1, -1, 32767}, {-32767, 16384, 1, -1, 32767},
                                [](double x) { return static_cast<std::int16_t>(x * 32767); });
}

struct Device {
    const char* name;
    const char* slave;
    Recording (*recording)();
    const char* log_line;
};

void PrintTo(const Device& d, std::ostream* os) {
    *os << d.name;
}

class FromTheDevice : public testing::TestWithParam<Device> {
  protected:
    tavrel::test::TempDir dir{"capture"};
};

TEST_P(FromTheDevice, SamplesReachTheCallbackExactlyAt16kHz) {
    const Device& device = GetParam();
    const Recording recording = device.recording();
    const auto infile = dir.path() / "mic.raw";
    std::ofstream(infile, std::ios::binary) << recording.bytes;
    AlsaDefault alsa(AlsaDefault::reading(infile, device.slave));
    LogLines log;
    Blocks blocks;

    {
        Result<Capture> capture = start(blocks.callback());
        ASSERT_TRUE(capture.has_value()) << capture.error().chain();
        ASSERT_TRUE(blocks.wait_for_samples(recording.expected.size()));
    }

    // Past the end of its file the device goes on delivering; only the file's part is known.
    std::vector<std::int16_t> samples = blocks.samples();
    samples.resize(recording.expected.size());
    EXPECT_EQ(samples, recording.expected);
    EXPECT_EQ(log.lines().front(), device.log_line);
}

INSTANTIATE_TEST_SUITE_P(Capture, FromTheDevice,
                         testing::Values(Device{"F32", floats_only, f32_recording,
                                                R"(capture device "default" 48000 Hz 2 ch F32)"},
                                         Device{"I16", integers_only, i16_recording,
                                                R"(capture device "default" 48000 Hz 2 ch I16)"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Sets `alive` while the callback exists, so a test sees when the capture let go of it.
struct Presence {
    explicit Presence(std::shared_ptr<std::atomic<bool>> alive) : alive(std::move(alive)) {
        *this->alive = true;
    }
    Presence(Presence&& other) noexcept = default;
    ~Presence() {
        if (alive) *alive = false;
    }
    std::shared_ptr<std::atomic<bool>> alive;
};

struct Refusal {
    const char* name;
    std::string device;  // given the test's directory
    const char* message;
};

void PrintTo(const Refusal& r, std::ostream* os) {
    *os << r.name;
}

class Refused : public testing::TestWithParam<Refusal> {};

TEST_P(Refused, StartFailsWithItsTextAndLeavesNothingRunning) {
    const Refusal& refusal = GetParam();
    AlsaDefault alsa(refusal.device);
    const std::size_t threads = settled_thread_count();
    auto alive = std::make_shared<std::atomic<bool>>(false);

    Result<Capture> capture = start([presence = Presence(alive)](Block) {});

    ASSERT_FALSE(capture.has_value());
    EXPECT_EQ(capture.error().message(), refusal.message) << capture.error().chain();
    EXPECT_TRUE(thread_count_returns_to(threads));
    EXPECT_FALSE(*alive);
}

INSTANTIATE_TEST_SUITE_P(Capture, Refused,
                         testing::Values(Refusal{"NoDevice", "type hw card 31", "no input device"},
                                         Refusal{"MuLaw",
                                                 AlsaDefault::reading("/dev/zero", mu_law_only),
                                                 "unsupported input sample format MU_LAW"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The device delivers as fast as it is read, so blocks are arriving while another thread
// destroys the capture: once that returns, the callback is gone and no thread is left.
TEST(Capture, DestroyedFromAnotherThreadWhileBlocksArriveLetsGoOfTheCallback) {
    AlsaDefault alsa(AlsaDefault::reading("/dev/zero", integers_only));
    const std::size_t threads = settled_thread_count();
    for (int round = 0; round < 10; ++round) {
        auto alive = std::make_shared<std::atomic<bool>>(false);
        Blocks blocks;
        Result<Capture> capture = start([presence = Presence(alive), callback = blocks.callback()](
                                            Block block) mutable { callback(std::move(block)); });
        ASSERT_TRUE(capture.has_value()) << capture.error().chain();
        ASSERT_TRUE(blocks.wait_for_samples(1));

        std::thread([capture = std::move(*capture)]() mutable {
            const Capture gone = std::move(capture);
        }).join();

        EXPECT_FALSE(*alive) << "round " << round;
        EXPECT_TRUE(thread_count_returns_to(threads)) << "round " << round;
    }
}

TEST(Capture, AssigningANewCaptureStopsTheOldOne) {
    AlsaDefault alsa(AlsaDefault::reading("/dev/zero", integers_only));
    Blocks blocks;
    auto first_alive = std::make_shared<std::atomic<bool>>(false);
    Result<Capture> first = start([presence = Presence(first_alive)](Block) {});
    ASSERT_TRUE(first.has_value()) << first.error().chain();
    Result<Capture> second = start(blocks.callback());
    ASSERT_TRUE(second.has_value()) << second.error().chain();

    *first = std::move(*second);

    EXPECT_FALSE(*first_alive);
    EXPECT_TRUE(blocks.wait_for_samples(blocks.samples().size() + 1));
}

// Whether a thread of this process waits in a read from a pipe, within `timeout`.
bool a_thread_reads_a_pipe(std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    do {
        for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
            std::string wchan;
            std::ifstream(task.path() / "wchan") >> wchan;
            if (wchan.find("pipe_read") != std::string::npos) return true;
        }
        std::this_thread::sleep_for(10ms);
    } while (std::chrono::steady_clock::now() < end);
    return false;
}

// A device whose read never returns, as a sound server's library that deadlocks on the
// server's death: stopping the capture gives up on it after a moment instead of hanging (which
// would hold up every later microphone), no block reaches the callback after that, and the
// device's thread ends whenever the device lets go.
TEST(Capture, ADeviceStuckInItsReadIsLeftBehindWhenStopped) {
    tavrel::test::TempDir dir{"capture"};
    const std::filesystem::path fifo = dir.path() / "stuck";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // A writer that writes nothing: the device's reads of the pipe wait.
    const int writer = open(fifo.c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(writer, 0);
    AlsaDefault alsa(AlsaDefault::reading(fifo.string(), integers_only));
    const std::size_t threads = settled_thread_count();
    LogLines log;
    auto blocks = std::make_shared<std::atomic<int>>(0);
    Result<Capture> capture = start([blocks](Block) { ++*blocks; });
    ASSERT_TRUE(capture.has_value()) << capture.error().chain();
    ASSERT_TRUE(a_thread_reads_a_pipe(5s));

    // On a thread of its own, which a stop that hangs would keep.
    std::promise<void> done;
    std::future<void> stopped = done.get_future();
    std::thread([c = std::move(*capture), done = std::move(done)]() mutable {
        { const Capture gone = std::move(c); }
        done.set_value();
    }).detach();
    EXPECT_EQ(stopped.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(log.wait_for("the capture device did not stop within 2 s; leaving it behind"));

    // The device lets go: what it read comes too late for the callback, and its thread ends.
    const std::string period(64 * 1024, '\0');
    EXPECT_GT(write(writer, period.data(), period.size()), 0);
    close(writer);
    EXPECT_TRUE(thread_count_returns_to(threads, 5s));
    EXPECT_EQ(*blocks, 0);
}

}  // namespace
}  // namespace tavrel::audio
