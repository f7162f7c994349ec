/*
 * Reads the seam, logs its description, encodes it and queues it on the stream, all in one task
 * posted to the blocking pool.
 */
#include "runtime/context_task.hpp"

#include <boost/asio/post.hpp>

#include "link/messages.hpp"
#include "util/log.hpp"

namespace tavrel::runtime {

void start_context_task(boost::asio::thread_pool& blocking, SeamReader read, link::Stream stream) {
    boost::asio::post(blocking, [read = std::move(read), stream = std::move(stream)]() mutable {
        const seam::Seam seam = read();
        log::program().info("{}", seam::describe(seam));
        auto context = link::encode_context(seam);
        if (!context) {
            // Nothing is queued when encoding fails; the log entry is the only trace.
            log::program().error("encoding the seam: {}", context.error().chain());
            return;
        }
        stream.context(std::move(*context));
    });
}

}  // namespace tavrel::runtime
