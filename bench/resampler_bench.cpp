// Throughput of the microphone's resampler, stereo F32 to 16 kHz mono 16-bit in 10 ms blocks,
// beside libsamplerate's SRC_LINEAR and speexdsp at quality 0 doing the same conversion, and how
// often each block allocates. 48 kHz in 480-frame blocks is the common device; 44.1 kHz in
// 441-frame blocks does not divide and takes the interpolating path.
//
// Each side is timed from the same stereo F32 block to the same 16-bit mono Block: the peers take
// one channel, so their mix-down to mono and their conversion to 16-bit, as well as the Block's
// allocation, are inside their timed region, as they are inside the Resampler's push. The peers'
// float buffers are made once outside it, as the Resampler's state is. Mixing first is the cheaper
// order for both peers: resampling both channels and mixing their output is no faster with
// SRC_LINEAR and about twice as slow with speexdsp.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <new>
#include <span>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <samplerate.h>
#include <speex/speex_resampler.h>

#include "audio/resampler.hpp"

namespace {

std::atomic<std::size_t> allocations = 0;

}  // namespace

// Every allocation of the process counts, so a block's share can be measured. Not inlined, so
// that the compiler does not see malloc and free meet ::new and ::delete and warn of a mismatch.
[[gnu::noinline]] void* operator new(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size)) return p;
    throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* p) noexcept {
    std::free(p);
}
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

namespace {

using tavrel::audio::Block;

// 10 ms at the device's rate.
std::size_t frames(unsigned device_rate) {
    return device_rate / 100;
}

// 10 ms of a 440 Hz tone on the left and 660 Hz on the right.
std::vector<float> stereo_block(unsigned device_rate) {
    std::vector<float> block;
    for (std::size_t k = 0; k < frames(device_rate); ++k) {
        const double t = static_cast<double>(k) / device_rate;
        block.push_back(static_cast<float>(0.5 * std::sin(2 * M_PI * 440 * t)));
        block.push_back(static_cast<float>(0.5 * std::sin(2 * M_PI * 660 * t)));
    }
    return block;
}

// The peers resample one channel: they get the same mean the Resampler takes.
void mix_down(std::span<const float> stereo, std::vector<float>& mono) {
    for (std::size_t k = 0; k < mono.size(); ++k) {
        mono[k] = (stereo[2 * k] + stereo[2 * k + 1]) / 2.0f;
    }
}

// The peers' floats as the block the capture callback owns, scaled and clamped as the Resampler
// does it: scaled first, which gives the same samples and lets the compiler vectorise the loop
// for the peers too.
Block to_block(std::span<const float> out) {
    Block block(out.size());
    std::ranges::transform(out, block.begin(), [](float v) {
        return static_cast<std::int16_t>(std::clamp(v * 32767.0f, -32767.0f, 32767.0f));
    });
    return block;
}

// Runs `convert` once per iteration and reports output samples per second and allocations per
// block.
template <class Convert>
void measure(benchmark::State& state, unsigned device_rate, Convert convert) {
    const std::vector<float> block = stereo_block(device_rate);
    std::size_t samples = 0;
    std::size_t allocated = 0;
    for (auto _ : state) {
        const std::size_t before = allocations.load(std::memory_order_relaxed);
        Block out = convert(std::span<const float>(block));
        allocated += allocations.load(std::memory_order_relaxed) - before;
        samples += out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(samples));
    state.counters["allocs/block"] =
        benchmark::Counter(static_cast<double>(allocated), benchmark::Counter::kAvgIterations);
}

void tavrel_resampler(benchmark::State& state, unsigned device_rate) {
    tavrel::audio::Resampler resampler(2, device_rate / tavrel::audio::output_rate);
    measure(state, device_rate,
            [&](std::span<const float> block) { return resampler.push(block); });
}

// The peers resample the mono mix into `out` and say how many samples they wrote there.
template <class Resample>
void measure_peer(benchmark::State& state, unsigned device_rate, Resample resample) {
    std::vector<float> mono(frames(device_rate));
    std::vector<float> out(frames(device_rate));
    measure(state, device_rate, [&](std::span<const float> block) {
        mix_down(block, mono);
        return to_block(std::span(out).first(resample(mono, out)));
    });
}

void libsamplerate_linear(benchmark::State& state, unsigned device_rate) {
    int error = 0;
    SRC_STATE* src = src_new(SRC_LINEAR, 1, &error);
    if (src == nullptr) {
        state.SkipWithError(src_strerror(error));
        return;
    }
    measure_peer(state, device_rate, [&](std::vector<float>& mono, std::vector<float>& out) {
        SRC_DATA data{};
        data.data_in = mono.data();
        data.input_frames = static_cast<long>(mono.size());
        data.data_out = out.data();
        data.output_frames = static_cast<long>(out.size());
        data.src_ratio = tavrel::audio::output_rate / device_rate;
        src_process(src, &data);
        return static_cast<std::size_t>(data.output_frames_gen);
    });
    src_delete(src);
}

void speexdsp_quality0(benchmark::State& state, unsigned device_rate) {
    int error = 0;
    SpeexResamplerState* speex = speex_resampler_init(1, device_rate, 16000, 0, &error);
    if (speex == nullptr) {
        state.SkipWithError(speex_resampler_strerror(error));
        return;
    }
    measure_peer(state, device_rate, [&](std::vector<float>& mono, std::vector<float>& out) {
        auto in_len = static_cast<spx_uint32_t>(mono.size());
        auto out_len = static_cast<spx_uint32_t>(out.size());
        speex_resampler_process_float(speex, 0, mono.data(), &in_len, out.data(), &out_len);
        return static_cast<std::size_t>(out_len);
    });
    speex_resampler_destroy(speex);
}

constexpr const char* ours = "tavrel Resampler";
constexpr const char* samplerate = "libsamplerate SRC_LINEAR";
constexpr const char* speexdsp = "speexdsp quality 0";

// Prints as usual and keeps each benchmark's output samples per second for the ratios.
class Rates : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (const auto it = run.counters.find("items_per_second"); it != run.counters.end()) {
                rates[run.benchmark_name()] = it->second.value;
            }
        }
    }
    std::map<std::string, double> rates;
};

std::string name(const char* side, unsigned device_rate) {
    return std::string(side) + "/" + std::to_string(device_rate);
}

}  // namespace

int main(int argc, char** argv) {
    constexpr unsigned device_rates[] = {48000, 44100};
    for (unsigned rate : device_rates) {
        benchmark::RegisterBenchmark(name(ours, rate).c_str(), tavrel_resampler, rate);
        benchmark::RegisterBenchmark(name(samplerate, rate).c_str(), libsamplerate_linear, rate);
        benchmark::RegisterBenchmark(name(speexdsp, rate).c_str(), speexdsp_quality0, rate);
    }
    benchmark::Initialize(&argc, argv);
    Rates reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const auto& r = reporter.rates;
    for (unsigned rate : device_rates) {
        std::printf("\n%.1f kHz stereo F32 -> 16 kHz mono, %zu-frame blocks\n", rate / 1000.0,
                    frames(rate));
        for (const char* side : {ours, samplerate, speexdsp}) {
            if (r.contains(name(side, rate))) {
                std::printf("  %-26s %6.2f ns per output sample\n", side,
                            1e9 / r.at(name(side, rate)));
            }
        }
        for (const char* peer : {samplerate, speexdsp}) {
            if (r.contains(name(ours, rate)) && r.contains(name(peer, rate))) {
                std::printf("  %s / %s: %.2f\n", ours, peer,
                            r.at(name(ours, rate)) / r.at(name(peer, rate)));
            }
        }
    }
    return 0;
}
