#include "runtime/context_task.hpp"

#include <boost/asio/post.hpp>

#include "link/messages.hpp"
#include "seam/seam.hpp"
#include "util/log.hpp"

namespace tavrel::runtime {

void start_context_task(boost::asio::thread_pool& blocking, link::Stream stream) {
    boost::asio::post(blocking, [stream = std::move(stream)]() mutable {
        const seam::Seam seam = seam::read();
        log::program().info("{}", seam::describe(seam));
        auto context = link::encode_context(seam);
        if (!context) {
            log::program().error("encoding the seam: {}", context.error().chain());
            return;
        }
        stream.context(std::move(*context));
    });
}

}  // namespace tavrel::runtime
