/*
 * Runs one coroutine on a strand that takes messages from a channel, feeds them to the turn engine
 * and carries out the effects it returns on streams, microphone, typing and pages. A message
 * passes through handle, which drops those of an older generation, then take, step and execute,
 * without suspending in between. Slow work runs elsewhere and reports back through the same
 * channel, stamped with the generation it began in, and for captures with a request number too.
 * The loop's own state is therefore touched on the strand alone and has no lock.
 */
#include "runtime/loop.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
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
        // Keeps the loudest block since start_capture set the cell to zero: levels 0.1, 0.4, 0.2
        // leave 0.4.
        peak->update([&](float& p) { p = std::max(p, level); });
        events->emit(event::mic, mic_payload(block));
        // Last, because the block is moved away here; the level and the pages' payload must have
        // read it first.
        if (stream) stream->audio(std::move(block));
    }
};

using CaptureWorker = asio::strand<asio::thread_pool::executor_type>;

// A running capture whose release, wherever the last copy is dropped, closes the device on
// `worker`.
std::shared_ptr<audio::Capture> closing_on(CaptureWorker worker, audio::Capture capture) {
    return {new audio::Capture(std::move(capture)), [worker](audio::Capture* released) {
                // The body is empty on purpose: the task owns the capture, which is deleted along
                // with the task, even if the pool is destroyed before running it.
                asio::post(worker, [owned = std::unique_ptr<audio::Capture>(released)] {});
            }};
}

// Takes both by value, so they live in the coroutine's frame while the send waits for room.
asio::awaitable<void> deliver(MsgSender to, Msg msg) {
    co_await to.send(std::move(msg));
}

// How work off the loop reports back: a message of the generation it was started in, waiting
// for room in a task of its own.
struct Report {
    asio::any_io_executor executor;
    MsgSender to;
    std::uint64_t gen;
    std::uint64_t request;

    // Returns at once, so the microphone's thread and the capture worker never wait for a full
    // queue.
    void send(Input input) const {
        asio::co_spawn(executor, deliver(to, Msg{gen, std::move(input)}), asio::detached);
    }
};

// What a key press takes from the shared cells for the stream it opens.
struct Press {
    std::string token;
    turn::Mode mode;
};

class Loop {
  public:
    Loop(asio::any_io_executor executor, TurnStrand strand, asio::thread_pool& blocking,
         Settings settings, Shared shared, Hooks hooks, std::shared_ptr<MsgChannel> channel)
        : executor_(std::move(executor)),
          strand_(std::move(strand)),
          blocking_(blocking),
          settings_(std::move(settings)),
          shared_(std::move(shared)),
          hooks_(std::move(hooks)),
          channel_(std::move(channel)),
          self_(channel_),
          capture_worker_(blocking.get_executor()) {
        // Sender and thread are kept apart so that the destructor can let go of the one before
        // joining the other.
        typing::Worker worker = typing::start(settings_.keyboard);
        typing_.emplace(std::move(worker.sender));
        typing_thread_ = std::move(worker.thread);
    }

    ~Loop() {
        // The worker ends once its queue is released and drained.
        typing_.reset();
        // With the sender still held this join would not return, and a std::thread destroyed while
        // joinable ends the program.
        if (typing_thread_.joinable()) typing_thread_.join();
    }

    asio::awaitable<void> run() {
        for (;;) {
            auto [ec, msg] = co_await channel_->async_receive(asio::as_tuple(asio::use_awaitable));
            if (ec) co_return;  // closed: only tests end the loop
            handle(std::move(msg));
        }
    }

  private:
    // A message without a generation always passes. With gen_ at 3, one stamped 2 is dropped and
    // one stamped 3 is taken, even after CloseStream, since only open_stream changes gen_.
    void handle(Msg msg) {
        // From a stream that is gone. A microphone it carries closes off the loop.
        if (msg.gen && *msg.gen != gen_) return;
        std::visit(Overloaded{
                       [&](turn::Input& in) { take(std::move(in)); },
                       [&](loop_input::CaptureOpened& opened) {
                           // Asked for since and still wanted; else it closes as it is dropped.
                           if (opened.request == capture_request_) {
                               capture_ = std::move(opened.capture);
                           }
                       },
                       [&](loop_input::CaptureFailed& failed) {
                           // A capture the turn has given up may fail without disturbing it.
                           // Requests count from 1, so none matches the 0 that means no capture is
                           // wanted.
                           if (failed.request != capture_request_) return;
                           take(turn::input::Failed{"microphone: " + failed.message});
                       },
                       [&](loop_input::UpdateReady& ready) {
                           // Asked once, before the line is stepped, so that the wording and the
                           // branch below agree even if the step changes the state.
                           const bool now = turn::at_rest(state_);
                           take(turn::input::Say{ready.announce(now)});
                           if (now) {
                               hooks_.restart();  // does not return
                           } else {
                               // Set after the step above, so this update restarts at the end of a
                               // later step that leaves the turn at rest.
                               restart_pending_ = true;
                           }
                       },
                       [&](loop_input::ModeChanged& changed) {
                           emit_mode(*hooks_.events, changed.mode);
                           // Both lines are stepped while one message is handled, so no other
                           // input can put a line between them.
                           take(turn::input::Say{""});
                           take(turn::input::Say{std::move(changed.line)});
                       },
                   },
                   msg.input);
    }

    void take(turn::Input input) {
        std::optional<Press> press;
        if (std::holds_alternative<turn::input::Key>(input)) {
            // Only an absent token turns the key away; the engine then gets NeedsSignIn in place
            // of the key.
            std::optional<std::string> token = shared_.token->get();
            if (!token) {
                log::program().info("key down without a session");
                step(turn::input::NeedsSignIn{}, std::nullopt);
                hooks_.show_signin();
                return;
            }
            // Taken before the step, so a stream opened by its effects uses one token and mode,
            // whatever the cells hold by then.
            press = Press{std::move(*token), shared_.mode->get()};
        }
        step(std::move(input), press);
    }

    void step(turn::Input input, const std::optional<Press>& press) {
        auto [next, effects] = turn::step(std::move(state_), std::move(input));
        // Stored before the effects run, because execute judges a line's expiry by the state the
        // turn has moved to.
        state_ = std::move(next);
        for (turn::Effect& e : effects) {
            log::program().info("{}", effect_log_line(e));
            execute(std::move(e), press);
        }
        // Checked after the whole list, so the effects that brought the turn to rest are carried
        // out before the restart.
        if (turn::at_rest(state_) && restart_pending_) {
            log::program().info("update installed, restarting at idle");
            hooks_.restart();
        }
    }

    void execute(turn::Effect e, const std::optional<Press>& press) {
        std::visit(
            Overloaded{
                [&](turn::effect::OpenStream) {
                    if (press) open_stream(*press);  // only a key press opens a stream
                },
                [&](turn::effect::SendContext) {
                    if (stream_) start_context_task(blocking_, settings_.read_seam, *stream_);
                },
                [&](turn::effect::StartCapture) { start_capture(); },
                [&](turn::effect::StopCapture) { stop_capture(); },
                [&](turn::effect::EndStream) {
                    // The stream stays held after its end; CloseStream or the next open_stream
                    // lets it go.
                    if (stream_) stream_->end();
                },
                [&](turn::effect::CloseStream) { stream_.reset(); },
                [&](turn::effect::StopAudio) {
                    // On the turn's strand: no chunk of this generation can follow the stop.
                    audio_gen_->stop();
                    hooks_.events->emit(event::audio_stop, gen_payload(gen_));
                },
                [&](turn::effect::EndAudio) {
                    // Unlike a stop, this leaves audio_gen_ as it is, so a chunk still on its way
                    // may play.
                    hooks_.events->emit(event::audio_end, gen_payload(gen_));
                },
                [&](turn::effect::Insert i) {
                    // The mark is left in place, since the time to the reply is measured from the
                    // same release.
                    if (release_mark_) {
                        log::program().info("release_to_insert_ms={}",
                                            whole_ms(Clock::now() - *release_mark_));
                    }
                    typing_->send(typing::Typing{std::move(i)});
                },
                [&](turn::effect::Replace r) { typing_->send(typing::Typing{std::move(r)}); },
                [&](turn::effect::Vesk v) {
                    if (v.state == turn::VeskState::Speaking && release_mark_) {
                        log::program().info("release_to_reply_ms={}",
                                            whole_ms(Clock::now() - *release_mark_));
                        // Only the first Speaking after a release is timed: released at 10.00 s
                        // and speaking at 11.25 s logs 1250, and later ones log nothing.
                        release_mark_.reset();
                    }
                    emit_state(*hooks_.events, v.state);
                },
                [&](turn::effect::Line l) {
                    emit_line(*hooks_.events, l.text);
                    if (turn::expires(l, state_)) start_line_timer();
                },
            },
            std::move(e));
    }

    void open_stream(const Press& press) {
        // From here on handle drops what earlier streams still send. The first stream gets 1,
        // never the 0 that AudioGen keeps for none.
        ++gen_;
        auto [events_in, events_out] = link::make_event_queue(executor_);
        const std::string address = settings_.server + "/loop?" + press.mode.query();
        stream_ = link::Stream::open(executor_, address, press.token, std::move(events_in));
        // Set before the forwarder starts, so the stream's first audio is let through and any
        // earlier stream's is refused.
        audio_gen_->open(gen_);
        start_forwarder(strand_, std::move(events_out), self_, hooks_.events, gen_, audio_gen_);
    }

    // The device opens and closes off the loop, on a worker of its own in order: a device can
    // take seconds to open, and the turn's other messages must not wait for it.
    void start_capture() {
        peak_->set(0.0f);
        // Numbers are not reused: if request 1 is released while opening and the next press makes
        // request 2, the late result of 1 matches neither 0 nor 2.
        capture_request_ = ++capture_requests_;
        // Everything is copied into the task, which runs on the pool and must not touch the loop's
        // members. The feed keeps the stream open at this moment, whatever stream_ becomes later.
        asio::post(capture_worker_, [feed = CaptureFeed{hooks_.events, peak_, stream_},
                                     report = Report{executor_, self_, gen_, capture_request_},
                                     worker = capture_worker_]() mutable {
            // The callback has its own copy of the report, as it may be called long after this
            // task has ended.
            auto started = audio::start(std::move(feed), [report](const Error& e) {
                log::program().error("microphone: {}", e.chain());
                report.send(loop_input::CaptureFailed{report.request, e.message()});
            });
            if (!started) {
                log::program().error("microphone: {}", started.error().chain());
                report.send(loop_input::CaptureFailed{report.request, started.error().message()});
                return;
            }
            // Wrapped before it travels, so the device closes on its worker even if the message is
            // dropped on the way.
            report.send(
                loop_input::CaptureOpened{report.request, closing_on(worker, std::move(*started))});
        });
    }

    void stop_capture() {
        capture_request_ = 0;  // one still opening closes when it arrives
        // Only posts the close, so the strand does not wait for the device; a late block may miss
        // the peak logged below.
        capture_.reset();
        release_mark_ = Clock::now();
        if (log::program().should_log(spdlog::level::info)) {
            log::program().info("capture stopped, peak level {:.3f}", peak_->get());
        }
    }

    // The timer is never cancelled; its generation makes it harmless. A line shown in generation 4
    // and followed by a key press that opens 5 has its expiry dropped by handle.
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
    TurnStrand strand_;  // the loop's, shared with the forwarders
    asio::thread_pool& blocking_;
    Settings settings_;
    Shared shared_;
    Hooks hooks_;
    std::shared_ptr<MsgChannel> channel_;
    MsgSender self_;  // keeps the channel open while the loop runs

    // One strand for opening and closing, so a close posted before the next open also runs before
    // it.
    CaptureWorker capture_worker_;

    turn::State state_ = turn::state::Idle{};
    // Empty until CaptureOpened arrives; meanwhile capture_request_ alone says that one is wanted.
    std::shared_ptr<audio::Capture> capture_;
    std::uint64_t capture_requests_ = 0;
    std::uint64_t capture_request_ = 0;  // the capture the turn wants; 0 while it wants none
    std::optional<link::Stream> stream_;
    std::uint64_t gen_ = 0;
    const std::shared_ptr<AudioGen> audio_gen_ = std::make_shared<AudioGen>();
    // When the last capture was stopped; none once a reply has been timed.
    std::optional<Clock::time_point> release_mark_;
    std::shared_ptr<Locked<float>> peak_ = std::make_shared<Locked<float>>(0.0f);
    std::optional<typing::Sender> typing_;
    std::thread typing_thread_;
    bool restart_pending_ = false;  // an update is installed: restart at the next rest
};

}  // namespace

void start_loop(asio::any_io_executor executor, asio::thread_pool& blocking, Settings settings,
                Shared shared, Hooks hooks, std::shared_ptr<MsgChannel> channel) {
    TurnStrand strand = asio::make_strand(executor);
    // On the heap, since the coroutine's lambda must be movable and Loop is not. The lambda owns
    // it, so the typing thread is joined when the coroutine is done.
    auto loop = std::make_unique<Loop>(executor, strand, blocking, std::move(settings),
                                       std::move(shared), std::move(hooks), std::move(channel));
    asio::co_spawn(
        strand, [loop = std::move(loop)]() -> asio::awaitable<void> { co_await loop->run(); },
        asio::detached);
}

}  // namespace tavrel::runtime
