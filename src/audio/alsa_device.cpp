#include "audio/alsa_device.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "util/log.hpp"

namespace tavrel::audio {
namespace alsa {
namespace {

// The buffer sizes the backend asks for: blocks of about 20 ms, as speech wants them soon, and
// room for ten of them before the device overruns. A capture buffer adds no delay.
constexpr unsigned period_us = 20000;
constexpr unsigned buffer_us = 200000;

// A running capture delivers a block every period. None for this long means the device, or the
// sound server behind it, has stopped without saying so (a server killed under the stream does
// not always wake it): the stream is given up as if it had said so.
constexpr auto stall_limit = std::chrono::seconds(5);
// How long a stopped stream's read loop may take to end.
constexpr auto close_patience = std::chrono::seconds(2);

Error alsa_error(int err) {
    return Error(snd_strerror(err));
}

// Interleaved reads of the one format, channel count and rate that `config` names.
int restrict_to(snd_pcm_t* pcm, snd_pcm_hw_params_t* params, const InputConfig& config) {
    int err = snd_pcm_hw_params_any(pcm, params);
    if (err >= 0) err = snd_pcm_hw_params_set_access(pcm, params, SND_PCM_ACCESS_RW_INTERLEAVED);
    if (err >= 0) err = snd_pcm_hw_params_set_format(pcm, params, config.format);
    if (err >= 0) err = snd_pcm_hw_params_set_channels(pcm, params, config.channels);
    if (err >= 0) err = snd_pcm_hw_params_set_rate(pcm, params, config.rate, 0);
    return err;
}

}  // namespace

std::string format_name(snd_pcm_format_t format) {
    switch (format) {
        case SND_PCM_FORMAT_S8:
            return "I8";
        case SND_PCM_FORMAT_U8:
            return "U8";
        case SND_PCM_FORMAT_S16:
            return "I16";
        case SND_PCM_FORMAT_U16:
            return "U16";
        case SND_PCM_FORMAT_S32:
            return "I32";
        case SND_PCM_FORMAT_U32:
            return "U32";
        case SND_PCM_FORMAT_FLOAT:
            return "F32";
        case SND_PCM_FORMAT_FLOAT64:
            return "F64";
        default:
            const char* name = snd_pcm_format_name(format);
            return name != nullptr ? name : "UNKNOWN";
    }
}

std::optional<SampleFormat> sample_format(snd_pcm_format_t format) {
    switch (format) {
        case SND_PCM_FORMAT_FLOAT:
            return SampleFormat::F32;
        case SND_PCM_FORMAT_S16:
            return SampleFormat::I16;
        case SND_PCM_FORMAT_U16:
            return SampleFormat::U16;
        default:
            return std::nullopt;
    }
}

Result<Device> Device::open_default() {
    snd_pcm_t* pcm = nullptr;
    // Non-blocking, so that the read loop can wait on the device and on its stop signal at once.
    if (int err = snd_pcm_open(&pcm, "default", SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK);
        err < 0) {
        return std::unexpected(alsa_error(err));
    }
    return Device(Pcm(pcm));
}

std::string Device::name() const {
    const char* name = snd_pcm_name(pcm_.get());
    return name != nullptr ? name : "";
}

// ALSA has no default configuration; ours is the first of F32, I16 and U16 (native byte order)
// that the device accepts, or else the first format it offers, which then fails as unsupported;
// the channel count nearest 2 and the rate nearest 48000 Hz. Plug and sound-server devices accept
// nearly anything, so the preference keeps them on a format we convert without loss, at the rate
// most hardware and sound servers run at.
Result<InputConfig> Device::default_input_config() const {
    snd_pcm_t* pcm = pcm_.get();
    snd_pcm_hw_params_t* params = nullptr;
    snd_pcm_hw_params_alloca(&params);
    int err = snd_pcm_hw_params_any(pcm, params);
    if (err >= 0) err = snd_pcm_hw_params_set_access(pcm, params, SND_PCM_ACCESS_RW_INTERLEAVED);
    if (err < 0) return std::unexpected(alsa_error(err));

    InputConfig config{.rate = 48000, .channels = 2};
    const auto accepts = [&](snd_pcm_format_t f) {
        return snd_pcm_hw_params_test_format(pcm, params, f) == 0;
    };
    for (snd_pcm_format_t f : {SND_PCM_FORMAT_FLOAT, SND_PCM_FORMAT_S16, SND_PCM_FORMAT_U16}) {
        if (accepts(f)) {
            config.format = f;
            break;
        }
    }
    for (int f = 0; config.format == SND_PCM_FORMAT_UNKNOWN && f <= SND_PCM_FORMAT_LAST; ++f) {
        if (accepts(static_cast<snd_pcm_format_t>(f))) {
            config.format = static_cast<snd_pcm_format_t>(f);
        }
    }
    if (config.format == SND_PCM_FORMAT_UNKNOWN) return fail("the device offers no sample format");

    err = snd_pcm_hw_params_set_format(pcm, params, config.format);
    if (err >= 0) err = snd_pcm_hw_params_set_channels_near(pcm, params, &config.channels);
    if (err >= 0) err = snd_pcm_hw_params_set_rate_near(pcm, params, &config.rate, nullptr);
    if (err < 0) return std::unexpected(alsa_error(err));
    return config;
}

Result<InputStream> Device::build_input_stream(const InputConfig& config, DataCallback data,
                                               ErrorCallback error) && {
    snd_pcm_t* pcm = pcm_.get();
    snd_pcm_hw_params_t* params = nullptr;
    snd_pcm_hw_params_alloca(&params);
    unsigned period_time = period_us;
    unsigned buffer_time = buffer_us;
    int err = restrict_to(pcm, params, config);
    if (err >= 0) err = snd_pcm_hw_params_set_period_time_near(pcm, params, &period_time, nullptr);
    if (err >= 0) err = snd_pcm_hw_params_set_buffer_time_near(pcm, params, &buffer_time, nullptr);
    if (err >= 0) err = snd_pcm_hw_params(pcm, params);
    snd_pcm_uframes_t period = 0;
    if (err >= 0) err = snd_pcm_hw_params_get_period_size(params, &period, nullptr);
    if (err < 0) return fail("configuring the capture device", alsa_error(err));
    return InputStream(std::make_unique<InputStream::Reader>(std::move(pcm_), period,
                                                             std::move(data), std::move(error)));
}

}  // namespace alsa

// The device from configuration to close, and the thread that reads it once started. The thread
// shares it: a thread stuck inside the device's library keeps the device open until it returns.
struct InputStream::Reader {
    Reader(alsa::Device::Pcm pcm, snd_pcm_uframes_t period, alsa::DataCallback data,
           alsa::ErrorCallback error)
        : pcm(std::move(pcm)), period(period), data(std::move(data)), error(std::move(error)) {}
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;
    ~Reader() {
        if (wake >= 0) close(wake);
    }

    Result<void> start(std::shared_ptr<Reader> self);
    void read_loop();
    bool recover(int err);
    // Ends the read loop and waits for it, or leaves it behind if it does not end in time.
    void stop();
    void report(const Error& e, alsa::Fault fault) {
        if (!stopping) error(e, fault);
    }

    alsa::Device::Pcm pcm;  // used by start() and then by the reader alone, which closes it
    snd_pcm_uframes_t period;
    alsa::DataCallback data;
    alsa::ErrorCallback error;

    int wake = -1;                       // an eventfd, written once to end the read loop
    std::vector<pollfd> fds;             // the device's descriptors, then `wake`
    std::vector<std::byte> buffer;       // one period, reused for every block
    std::atomic<bool> stopping = false;  // once set, no callback runs any more
    std::promise<void> ended;            // set as the read loop returns
    std::thread reader;
};

Result<void> InputStream::Reader::start(std::shared_ptr<Reader> self) {
    snd_pcm_t* device = pcm.get();
    const int count = snd_pcm_poll_descriptors_count(device);
    if (count < 0) return std::unexpected(alsa::alsa_error(count));
    wake = eventfd(0, EFD_CLOEXEC);
    if (wake < 0) return fail("creating the stop signal", Error(std::strerror(errno)));
    fds.resize(static_cast<std::size_t>(count) + 1);
    if (int err = snd_pcm_poll_descriptors(device, fds.data(), static_cast<unsigned>(count));
        err < 0) {
        return std::unexpected(alsa::alsa_error(err));
    }
    fds.back() = {.fd = wake, .events = POLLIN, .revents = 0};
    buffer.resize(static_cast<std::size_t>(snd_pcm_frames_to_bytes(device, period)));

    if (int err = snd_pcm_start(device); err < 0) return std::unexpected(alsa::alsa_error(err));
    try {
        reader = std::thread([self = std::move(self)] {
            self->read_loop();
            // Closed here, not by whoever stops the stream: a close that hangs inside the device's
            // library (libpulse's, once its server has hung and gone) is left behind with this
            // thread, as a read that hangs is.
            self->pcm.reset();
            self->ended.set_value();
        });
    } catch (const std::system_error& e) {
        snd_pcm_drop(device);
        return fail("failed to spawn thread", Error(e.what()));
    }
    return {};
}

void InputStream::Reader::read_loop() {
    snd_pcm_t* device = pcm.get();
    const auto device_fds = static_cast<unsigned>(fds.size() - 1);
    using Clock = std::chrono::steady_clock;
    auto stalled_at = Clock::now() + alsa::stall_limit;
    for (;;) {
        // Checked on every pass, not only when poll times out: a device that has died may keep
        // its descriptors ready with nothing to read.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(stalled_at - Clock::now());
        if (left.count() <= 0) {
            report(Error("the device stopped delivering samples",
                         Error("nothing came for " + std::to_string(alsa::stall_limit.count()) +
                               " s")),
                   alsa::Fault::Final);
            return;
        }
        if (poll(fds.data(), fds.size(), static_cast<int>(left.count())) < 0) {
            if (errno == EINTR) continue;
            report(Error("waiting for the device", Error(std::strerror(errno))),
                   alsa::Fault::Final);
            return;
        }
        if (fds.back().revents != 0) return;
        unsigned short revents = 0;
        if (int err = snd_pcm_poll_descriptors_revents(device, fds.data(), device_fds, &revents);
            err < 0) {
            if (!recover(err)) return;
            continue;
        }
        if ((revents & (POLLIN | POLLERR)) == 0) continue;
        const snd_pcm_sframes_t frames = snd_pcm_readi(device, buffer.data(), period);
        if (frames == -EAGAIN || frames == 0) continue;  // nothing read is nothing delivered
        if (frames < 0) {
            if (!recover(static_cast<int>(frames))) return;
            continue;
        }
        stalled_at = Clock::now() + alsa::stall_limit;
        if (stopping) return;
        data(std::span(buffer).first(
            static_cast<std::size_t>(snd_pcm_frames_to_bytes(device, frames))));
    }
}

// Overruns and suspends are reported and read past; anything else ends the read loop, reported,
// as the device will deliver nothing more.
bool InputStream::Reader::recover(int err) {
    snd_pcm_t* device = pcm.get();
    int result = snd_pcm_recover(device, err, 1);
    if (result >= 0 && snd_pcm_state(device) == SND_PCM_STATE_PREPARED) {
        result = snd_pcm_start(device);
    }
    if (result < 0) {
        report(Error("the device stopped delivering samples", alsa::alsa_error(err)),
               alsa::Fault::Final);
        return false;
    }
    report(err == -EPIPE ? Error("overrun, samples were lost") : alsa::alsa_error(err),
           alsa::Fault::Passing);
    return true;
}

// A device's library can hang inside a call when its server dies (libpulse has been seen to
// deadlock its own mainloop so); the stream is then left to it rather than waited for forever.
void InputStream::Reader::stop() {
    if (!reader.joinable()) return;
    stopping = true;
    eventfd_write(wake, 1);
    if (ended.get_future().wait_for(alsa::close_patience) == std::future_status::ready) {
        reader.join();
        return;
    }
    log::microphone().warn("the capture device did not stop within {} s; leaving it behind",
                           alsa::close_patience.count());
    reader.detach();
}

InputStream::InputStream(std::unique_ptr<Reader> reader) : reader_(std::move(reader)) {}
InputStream::InputStream(InputStream&&) noexcept = default;

InputStream& InputStream::operator=(InputStream&& other) noexcept {
    if (this != &other) {
        if (reader_) reader_->stop();
        reader_ = std::move(other.reader_);
    }
    return *this;
}

InputStream::~InputStream() {
    if (reader_) reader_->stop();
}

Result<void> InputStream::start() {
    return reader_->start(reader_);
}

}  // namespace tavrel::audio
