#include "seam/data_control.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include <wayland-client.h>

#include "seam/chosen_text.hpp"
#include "wlr-data-control-unstable-v1-client.h"

namespace tavrel::seam {
namespace {

using Clock = std::chrono::steady_clock;

// How long one selection may take from the request to its last byte: an owner that has hung
// must not hold the turn's context for long, and a second is ample for megabytes.
constexpr auto selection_wait = std::chrono::seconds(1);

// Text types in the order preferred; owners name UTF-8 text in several ways.
constexpr std::array text_types{"text/plain;charset=utf-8", "UTF8_STRING", "text/plain"};

struct Offer {
    zwlr_data_control_offer_v1* proxy;
    std::vector<std::string> types;
};

// What the device has been told. Every offer stays here until the end, when all are destroyed.
struct Device {
    std::vector<std::unique_ptr<Offer>> offers;
    const Offer* primary = nullptr;
    const Offer* clipboard = nullptr;

    const Offer* find(const zwlr_data_control_offer_v1* proxy) const {
        for (const auto& offer : offers) {
            if (offer->proxy == proxy) return offer.get();
        }
        return nullptr;
    }
};

const zwlr_data_control_offer_v1_listener offer_listener{
    .offer = [](void* data, zwlr_data_control_offer_v1*,
                const char* type) { static_cast<Offer*>(data)->types.emplace_back(type); },
};

Device& of(void* data) {
    return *static_cast<Device*>(data);
}

// The device reports the selections as they are when it is made, then each change. GTK 3 sets
// the primary selection only for text selected with the mouse, not with the keyboard; KWin's
// data control sends no initial empty primary selection, so a reader there must not wait for one.
const zwlr_data_control_device_v1_listener device_listener{
    .data_offer =
        [](void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* proxy) {
            auto& offers = of(data).offers;
            offers.push_back(std::make_unique<Offer>(Offer{.proxy = proxy, .types = {}}));
            zwlr_data_control_offer_v1_add_listener(proxy, &offer_listener, offers.back().get());
        },
    .selection =
        [](void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* proxy) {
            of(data).clipboard = of(data).find(proxy);
        },
    // Another data-control client of the seat took its place; what was read still holds.
    .finished = [](void*, zwlr_data_control_device_v1*) {},
    .primary_selection =
        [](void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* proxy) {
            of(data).primary = of(data).find(proxy);
        },
};

const char* text_type(const Offer& offer) {
    for (const char* type : text_types) {
        if (std::ranges::find(offer.types, type) != offer.types.end()) return type;
    }
    return nullptr;
}

class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

  private:
    int fd_;
};

// Everything the owner writes until it closes its end, or nothing when it fails or is not done
// by the deadline.
std::optional<std::string> read_until_closed(int fd, Clock::time_point deadline) {
    std::string text;
    char buffer[65536];
    for (;;) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return std::nullopt;
        pollfd readable{fd, POLLIN, 0};
        const int ready = ::poll(&readable, 1, static_cast<int>(left));
        if (ready < 0 && errno != EINTR) return std::nullopt;
        if (ready <= 0) continue;
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) return text;
        text.append(buffer, static_cast<std::size_t>(n));
        if (text.size() >= max_selection_bytes) return text;
    }
}

std::optional<std::string> read_offer(wayland::Connection& connection, const Offer* offer) {
    if (offer == nullptr) return std::nullopt;
    const char* type = text_type(*offer);
    if (type == nullptr) return std::nullopt;
    int ends[2];
    // Both ends block: the owner's writes wait while the pipe is full, as owners expect; ours
    // are read only once poll says they are ready.
    if (::pipe2(ends, O_CLOEXEC) != 0) return std::nullopt;
    const Fd reading(ends[0]);
    Fd writing(ends[1]);
    const auto deadline = Clock::now() + selection_wait;
    zwlr_data_control_offer_v1_receive(offer->proxy, type, writing.get());
    // The request carries a copy of the writing end; ours must go, or the end never comes.
    writing.reset();
    if (wl_display_flush(connection.display()) < 0 && errno != EAGAIN) return std::nullopt;
    return read_until_closed(reading.get(), deadline);
}

}  // namespace

std::string data_control_text(wayland::Connection& connection) {
    auto* seat = connection.bind<wl_seat>(wl_seat_interface, 1);
    auto* manager =
        connection.bind<zwlr_data_control_manager_v1>(zwlr_data_control_manager_v1_interface, 2);
    std::string text;
    if (seat != nullptr && manager != nullptr) {
        Device device;
        auto* proxy = zwlr_data_control_manager_v1_get_data_device(manager, seat);
        zwlr_data_control_device_v1_add_listener(proxy, &device_listener, &device);
        if (connection.roundtrip()) {
            text = chosen_text([&](Selection selection) {
                return read_offer(connection, selection == Selection::Primary ? device.primary
                                                                              : device.clipboard);
            });
        }
        for (const auto& offer : device.offers) zwlr_data_control_offer_v1_destroy(offer->proxy);
        zwlr_data_control_device_v1_destroy(proxy);
    }
    if (manager != nullptr) zwlr_data_control_manager_v1_destroy(manager);
    if (seat != nullptr) wl_seat_destroy(seat);
    return text;
}

}  // namespace tavrel::seam
