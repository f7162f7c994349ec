#include "runtime/loop.hpp"

#include <deque>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "audio/capture.hpp"
#include "link/stream.hpp"
#include "runtime/context_task.hpp"
#include "runtime/effect_log.hpp"
#include "runtime/forwarder.hpp"
#include "runtime/level.hpp"
#include "util/log.hpp"
#include "util/overloaded.hpp"

namespace tavrel::runtime {
namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

std::int64_t whole_ms(Clock::duration d) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

// Runs on the microphone's thread for every block: measures it, shows it, sends it.
struct CaptureFeed {
    std::shared_ptr<EventSink> events;
    std::shared_ptr<Locked<float>> peak;
    std::optional<link::Stream> stream;  // none: the block is dropped

    void operator()(audio::Block block) {
        const float level = block_level(block);
        peak->update([&](float& p) { p = std::max(p, level); });
        events->emit(event::mic, mic_payload(block));
        if (stream) stream->audio(std::move(block));
    }
};

class Loop {
  public:
    Loop(asio::any_io_executor executor, asio::thread_pool& blocking, Settings settings,
         Shared shared, Hooks hooks, std::shared_ptr<MsgChannel> channel)
        : executor_(std::move(executor)),
          blocking_(blocking),
          settings_(std::move(settings)),
          shared_(std::move(shared)),
          hooks_(std::move(hooks)),
          channel_(std::move(channel)),
          self_(channel_) {
        typing::Worker worker = typing::start(settings_.keyboard);
        typing_.emplace(std::move(worker.sender));
        typing_thread_ = std::move(worker.thread);
    }

    ~Loop() {
        // The worker ends once its queue is released and drained.
        typing_.reset();
        if (typing_thread_.joinable()) typing_thread_.join();
    }

    asio::awaitable<void> run() {
        for (;;) {
            Msg msg;
            if (!own_posts_.empty()) {
                msg = std::move(own_posts_.front());
                own_posts_.pop_front();
            } else {
                auto [ec, received] =
                    co_await channel_->async_receive(asio::as_tuple(asio::use_awaitable));
                if (ec) co_return;  // closed: only tests end the loop
                msg = std::move(received);
            }
            handle(std::move(msg));
        }
    }

  private:
    void handle(Msg msg) {
        if (msg.gen && *msg.gen != gen_) return;  // from a stream that is gone
        token_ = shared_.token->get();
        if (!token_ && std::holds_alternative<turn::input::Key>(msg.input)) {
            ask_to_sign_in();
            return;
        }
        auto [next, effects] = turn::step(std::move(state_), std::move(msg.input));
        state_ = std::move(next);
        shared_.busy->store(!turn::at_rest(state_));
        for (turn::Effect& e : effects) {
            log::program().info("{}", effect_log_line(e));
            execute(std::move(e));
        }
        if (turn::at_rest(state_) && shared_.restart_pending->load()) {
            log::program().info("update installed, restarting at idle");
            hooks_.restart();
        }
    }

    void ask_to_sign_in() {
        log::program().info("key down without a session");
        emit_state(*hooks_.events, turn::VeskState::NeedsYou);
        emit_line(*hooks_.events, "Sign in to Tavrel");
        hooks_.show_signin();
        if (std::holds_alternative<turn::state::Idle>(state_)) start_line_timer();
    }

    void execute(turn::Effect e) {
        std::visit(
            Overloaded{
                [&](turn::effect::OpenStream) { open_stream(); },
                [&](turn::effect::SendContext) {
                    if (stream_) start_context_task(blocking_, *stream_);
                },
                [&](turn::effect::StartCapture) { start_capture(); },
                [&](turn::effect::StopCapture) { stop_capture(); },
                [&](turn::effect::EndStream) {
                    if (stream_) stream_->end();
                },
                [&](turn::effect::CloseStream) { stream_.reset(); },
                [&](turn::effect::StopAudio) {
                    hooks_.events->emit(event::audio_stop, gen_payload(gen_));
                },
                [&](turn::effect::EndAudio) {
                    hooks_.events->emit(event::audio_end, gen_payload(gen_));
                },
                [&](turn::effect::Insert i) {
                    if (release_mark_) {
                        log::program().info("release_to_insert_ms={}",
                                            whole_ms(Clock::now() - *release_mark_));
                    }
                    typing_->send(typing::Typing{typing::Typing::Insert{std::move(i.text)}});
                },
                [&](turn::effect::Replace r) {
                    typing_->send(typing::Typing{
                        typing::Typing::Replace{std::move(r.from), std::move(r.to)}});
                },
                [&](turn::effect::Vesk v) {
                    if (v.state == turn::VeskState::Speaking && release_mark_) {
                        log::program().info("release_to_reply_ms={}",
                                            whole_ms(Clock::now() - *release_mark_));
                        release_mark_.reset();
                    }
                    emit_state(*hooks_.events, v.state);
                },
                [&](turn::effect::Line l) {
                    emit_line(*hooks_.events, l.text);
                    if (!l.text.empty() && std::holds_alternative<turn::state::Idle>(state_)) {
                        start_line_timer();
                    }
                },
            },
            std::move(e));
    }

    void open_stream() {
        ++gen_;
        auto [events_in, events_out] = link::make_event_queue(executor_);
        const std::string address = settings_.server + "/loop?" + shared_.mode->get().query();
        stream_ = link::Stream::open(executor_, address, token_.value_or(""), std::move(events_in));
        start_forwarder(executor_, std::move(events_out), self_, hooks_.events, gen_);
    }

    void start_capture() {
        peak_->set(0.0f);
        auto started = audio::start(CaptureFeed{hooks_.events, peak_, stream_});
        if (!started) {
            log::program().error("microphone: {}", started.error().chain());
            own_posts_.push_back(
                Msg{gen_, turn::input::Failed{"microphone: " + started.error().message()}});
            return;
        }
        capture_.reset();
        capture_.emplace(std::move(*started));
    }

    void stop_capture() {
        capture_.reset();
        release_mark_ = Clock::now();
        if (log::program().should_log(spdlog::level::info)) {
            log::program().info("capture stopped, peak level {:.3f}", peak_->get());
        }
    }

    void start_line_timer() {
        asio::co_spawn(
            executor_,
            [self = self_, gen = gen_, delay = settings_.line_time]() -> asio::awaitable<void> {
                asio::steady_timer timer(co_await asio::this_coro::executor, delay);
                co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
                Msg msg{gen, turn::input::LineExpired{}};
                co_await self.send(std::move(msg));
            },
            asio::detached);
    }

    asio::any_io_executor executor_;
    asio::thread_pool& blocking_;
    Settings settings_;
    Shared shared_;
    Hooks hooks_;
    std::shared_ptr<MsgChannel> channel_;
    MsgSender self_;  // keeps the channel open while the loop runs

    turn::State state_ = turn::state::Idle{};
    std::optional<audio::Capture> capture_;
    std::optional<link::Stream> stream_;
    std::uint64_t gen_ = 0;
    std::optional<Clock::time_point> release_mark_;
    std::shared_ptr<Locked<float>> peak_ = std::make_shared<Locked<float>>(0.0f);
    std::optional<typing::Sender> typing_;
    std::thread typing_thread_;
    std::optional<std::string> token_;
    // Failures the loop reports to itself, served before the next queued message, so that it
    // never waits on its own full queue.
    std::deque<Msg> own_posts_;
};

}  // namespace

void start_loop(asio::any_io_executor executor, asio::thread_pool& blocking, Settings settings,
                Shared shared, Hooks hooks, std::shared_ptr<MsgChannel> channel) {
    auto loop = std::make_unique<Loop>(executor, blocking, std::move(settings), std::move(shared),
                                       std::move(hooks), std::move(channel));
    asio::co_spawn(
        executor, [loop = std::move(loop)]() -> asio::awaitable<void> { co_await loop->run(); },
        asio::detached);
}

}  // namespace tavrel::runtime
