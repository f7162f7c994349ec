#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include <boost/asio/any_io_executor.hpp>

#include "link/stream.hpp"
#include "runtime/events.hpp"
#include "runtime/msg.hpp"

namespace tavrel::runtime {

// Which stream's audio may reach the pages: the newest one's, until its audio is stopped. A
// chunk is emitted and the audio stopped under one lock, so that no chunk of a reply that was
// cut off reaches the pages after its stop.
class AudioGen {
  public:
    void open(std::uint64_t gen) {
        std::lock_guard lock(mutex_);
        gen_ = gen;
    }
    // Runs `emit_stop` once no chunk can follow it.
    template <class F>
    void stop(F emit_stop) {
        std::lock_guard lock(mutex_);
        gen_ = 0;
        emit_stop();
    }
    // Runs `emit` if `gen`'s audio may play; returns whether it did.
    template <class F>
    bool emit_if(std::uint64_t gen, F emit) {
        std::lock_guard lock(mutex_);
        if (gen != gen_) return false;
        emit();
        return true;
    }

  private:
    std::mutex mutex_;
    std::uint64_t gen_ = 0;  // none
};

// Starts the task that turns one stream's events into inputs stamped with its generation `gen`.
// Audio goes straight to the pages, without waiting for the loop, while `playing` is `gen`.
void start_forwarder(boost::asio::any_io_executor executor, link::EventReceiver events,
                     MsgSender runtime, std::shared_ptr<EventSink> sink, std::uint64_t gen,
                     std::shared_ptr<AudioGen> playing);

}  // namespace tavrel::runtime
