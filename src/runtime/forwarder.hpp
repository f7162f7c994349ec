#pragma once

#include <cstdint>
#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/strand.hpp>

#include "link/stream.hpp"
#include "runtime/events.hpp"
#include "runtime/msg.hpp"

namespace tavrel::runtime {

// Where the loop and every forwarder run: one step at a time, in order.
using TurnStrand = boost::asio::strand<boost::asio::any_io_executor>;

// Which stream's audio may reach the pages: the newest one's, until its audio is stopped. Read
// and written on the turn's strand only, so it needs no lock: a forwarder checks it and emits a
// chunk in one step of the strand, and the loop closes it and emits the stop in another, so no
// chunk of a reply that was cut off reaches the pages after its stop.
class AudioGen {
  public:
    void open(std::uint64_t gen) { gen_ = gen; }
    void stop() { gen_ = 0; }
    bool may_play(std::uint64_t gen) const { return gen == gen_; }

  private:
    std::uint64_t gen_ = 0;  // none
};

// Starts the task that turns one stream's events into inputs stamped with its generation `gen`.
// Audio goes straight to the pages, without waiting for the loop, while `playing` is `gen`.
void start_forwarder(TurnStrand strand, link::EventReceiver events, MsgSender runtime,
                     std::shared_ptr<EventSink> sink, std::uint64_t gen,
                     std::shared_ptr<AudioGen> playing);

}  // namespace tavrel::runtime
