// Throughput of the microphone's resampler, 48 kHz stereo F32 to 16 kHz mono 16-bit in blocks of
// 480 frames, beside libsamplerate's SRC_LINEAR and speexdsp at quality 0 doing the same
// conversion, and how often each block allocates.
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

constexpr std::size_t frames = 480;
constexpr unsigned device_rate = 48000;

// 10 ms of a 440 Hz tone on the left and 660 Hz on the right.
std::vector<float> stereo_block() {
    std::vector<float> block;
    for (std::size_t k = 0; k < frames; ++k) {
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

// The peers' floats as the block the capture callback owns, scaled as the Resampler scales.
Block to_block(std::span<const float> out) {
    Block block(out.size());
    std::ranges::transform(out, block.begin(), [](float v) {
        return static_cast<std::int16_t>(std::clamp(v, -1.0f, 1.0f) * 32767.0f);
    });
    return block;
}

// Runs `convert` once per iteration and reports output samples per second and allocations per
// block.
template <class Convert>
void measure(benchmark::State& state, Convert convert) {
    const std::vector<float> block = stereo_block();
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

void tavrel_resampler(benchmark::State& state) {
    tavrel::audio::Resampler resampler(2, device_rate / tavrel::audio::output_rate);
    measure(state, [&](std::span<const float> block) { return resampler.push(block); });
}

// The peers resample the mono mix into `out` and say how many samples they wrote there.
template <class Resample>
void measure_peer(benchmark::State& state, Resample resample) {
    std::vector<float> mono(frames);
    std::vector<float> out(frames);
    measure(state, [&](std::span<const float> block) {
        mix_down(block, mono);
        return to_block(std::span(out).first(resample(mono, out)));
    });
}

void libsamplerate_linear(benchmark::State& state) {
    int error = 0;
    SRC_STATE* src = src_new(SRC_LINEAR, 1, &error);
    if (src == nullptr) {
        state.SkipWithError(src_strerror(error));
        return;
    }
    measure_peer(state, [&](std::vector<float>& mono, std::vector<float>& out) {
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

void speexdsp_quality0(benchmark::State& state) {
    int error = 0;
    SpeexResamplerState* speex = speex_resampler_init(1, device_rate, 16000, 0, &error);
    if (speex == nullptr) {
        state.SkipWithError(speex_resampler_strerror(error));
        return;
    }
    measure_peer(state, [&](std::vector<float>& mono, std::vector<float>& out) {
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

}  // namespace

int main(int argc, char** argv) {
    benchmark::RegisterBenchmark(ours, tavrel_resampler);
    benchmark::RegisterBenchmark(samplerate, libsamplerate_linear);
    benchmark::RegisterBenchmark(speexdsp, speexdsp_quality0);
    benchmark::Initialize(&argc, argv);
    Rates reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const auto& r = reporter.rates;
    std::printf(
        "\noutput samples per second, 48 kHz stereo F32 -> 16 kHz mono, 480-frame blocks\n");
    for (const char* peer : {samplerate, speexdsp}) {
        if (r.contains(ours) && r.contains(peer)) {
            std::printf("  %s / %s: %.2f\n", ours, peer, r.at(ours) / r.at(peer));
        }
    }
    return 0;
}
