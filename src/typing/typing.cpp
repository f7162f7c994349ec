/*
 * Passes messages from senders through one queue to a single thread, which types them and
 * remembers the end of what it typed. Copies of a sender share one producer, whose destructor
 * closes the queue, and the thread leaves its loop once pop yields nothing. A correction is
 * checked against the remembered text and the time of the last typing before the keyboard is
 * called. The memory and that time change only after the keyboard reports success.
 */
#include "typing/typing.hpp"

#include "util/blocking_queue.hpp"
#include "util/log.hpp"
#include "util/overloaded.hpp"
#include "util/utf8.hpp"

namespace tavrel::typing {
namespace {

// Both count characters. Cutting to half the limit, not to the limit itself, means that 2049 more
// characters fit before the next cut.
constexpr std::size_t history_limit = 4096;
constexpr std::size_t history_kept = 2048;
constexpr auto replace_window = std::chrono::seconds(10);

}  // namespace

class Queue : public BlockingQueue<Typing> {};

struct Sender::Producer {
    std::shared_ptr<Queue> queue;
    ~Producer() { queue->close(); }
};

// clock_ is declared before last_typing_ and so is initialized first; the other way round, this
// would call an empty function.
Typist::Typist(Keyboard keyboard, Clock clock)
    : keyboard_(std::move(keyboard)), clock_(std::move(clock)), last_typing_(clock_()) {}

void Typist::handle(const Typing& message) {
    std::visit(Overloaded{[&](const Typing::Insert& i) { insert(i); },
                          [&](const Typing::Replace& r) { replace(r); }},
               message.message);
}

void Typist::insert(const Typing::Insert& insert) {
    if (auto done = keyboard_.insert_text(insert.text); !done) {
        log::program().error("inserting text: {}", done.error().chain());
        return;
    }
    history_ += insert.text;
    typed();
}

void Typist::replace(const Typing::Replace& replace) {
    if (!history_.ends_with(replace.from)) {
        log::program().info("replace skipped: the field moved on");
        return;
    }
    const auto elapsed = clock_() - last_typing_;
    if (elapsed > replace_window) {
        log::program().info("replace skipped: {} s late",
                            std::chrono::duration_cast<std::chrono::seconds>(elapsed).count());
        return;
    }
    if (auto done = keyboard_.retype(replace.from, replace.to); !done) {
        log::program().error("replacing text: {}", done.error().chain());
        return;
    }
    // Sizes here are bytes, and the ends_with check above keeps the subtraction from going below
    // zero: "say helo" with "helo" to "hello" shrinks from 8 to 4, then becomes "say hello".
    history_.resize(history_.size() - replace.from.size());
    history_ += replace.to;
    typed();
}

void Typist::typed() {
    if (utf8::length(history_) > history_limit) history_ = utf8::last(history_, history_kept);
    last_typing_ = clock_();
}

Sender::Sender(std::shared_ptr<Queue> queue)
    : producer_(std::make_shared<Producer>(std::move(queue))) {}

void Sender::send(Typing message) const {
    producer_->queue->push(std::move(message));
}

Worker start(Keyboard keyboard, Clock clock) {
    auto queue = std::make_shared<Queue>();
    std::thread thread([queue, typist = Typist(std::move(keyboard), std::move(clock))]() mutable {
        while (auto message = queue->pop()) typist.handle(*message);
    });
    return {Sender(std::move(queue)), std::move(thread)};
}

}  // namespace tavrel::typing
