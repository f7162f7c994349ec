/*
 * Claims a Wayland selection through data control and serves its text from a background thread.
 * The constructor offers the types, sets the selection and waits for the compositor before that
 * thread starts; from then on the thread dispatches events, and on_send answers requests out of
 * offers_. The destructor joins the thread before it touches the lists the handlers fill, then
 * destroys the protocol objects.
 */
#include "seam/data_control_owner.hpp"

#include <unistd.h>

#include <chrono>
#include <stdexcept>

#include <wayland-client.h>

#include "wlr-data-control-unstable-v1-client.h"

namespace tavrel::test {
namespace {

wayland::Connection connect() {
    auto connection = wayland::Connection::open();
    if (!connection) throw std::runtime_error(connection.error().chain());
    return std::move(*connection);
}

// Loops because a pipe may take only part of the text at once; done counts the bytes already
// taken. A write that returns zero or less ends the attempt without a report.
void write_all(int fd, const std::string& text) {
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace

DataControlOwner::DataControlOwner(seam::Selection selection, Offers offers)
    : offers_(std::move(offers)), connection_(connect()) {
    seat_ = connection_.bind<wl_seat>(wl_seat_interface, 1);
    // Version 2 is the first that knows the primary selection.
    manager_ =
        connection_.bind<zwlr_data_control_manager_v1>(zwlr_data_control_manager_v1_interface, 2);
    if (seat_ == nullptr || manager_ == nullptr) {
        throw std::runtime_error("the compositor offers no data control");
    }
    device_ = zwlr_data_control_manager_v1_get_data_device(manager_, seat_);
    // The device is told of every selection, its own included; it reads none. Its offers go
    // at the end: libwayland 1.21 leaks an offer destroyed in the handler of the event that
    // made it (seen with LeakSanitizer).
    static const zwlr_data_control_device_v1_listener device_listener{
        .data_offer =
            [](void* self, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
                static_cast<DataControlOwner*>(self)->offered_.push_back(offer);
            },
        .selection = [](void*, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1*) {},
        .finished = [](void*, zwlr_data_control_device_v1*) {},
        .primary_selection = [](void*, zwlr_data_control_device_v1*,
                                zwlr_data_control_offer_v1*) {},
    };
    zwlr_data_control_device_v1_add_listener(device_, &device_listener, this);
    source_ = zwlr_data_control_manager_v1_create_data_source(manager_);
    // Static because libwayland keeps a pointer to the table, not a copy.
    static const zwlr_data_control_source_v1_listener listener{
        .send = on_send,
        .cancelled = [](void*, zwlr_data_control_source_v1*) {},
    };
    zwlr_data_control_source_v1_add_listener(source_, &listener, this);
    // The types must be on the source before it is set as a selection; the protocol makes a later
    // offer an error.
    for (const auto& [type, text] : offers_)
        zwlr_data_control_source_v1_offer(source_, type.c_str());
    if (selection == seam::Selection::Primary) {
        zwlr_data_control_device_v1_set_primary_selection(device_, source_);
    } else {
        zwlr_data_control_device_v1_set_selection(device_, source_);
    }
    // Once the compositor has answered, the selection is ours for every later reader.
    if (!connection_.roundtrip()) throw std::runtime_error("the compositor went away");
    serving_ = std::thread([this] {
        while (!stop_) {
            if (!connection_.dispatch_until([&] { return stop_.load(); },
                                            std::chrono::milliseconds(50))) {
                return;
            }
        }
    });
}

DataControlOwner::~DataControlOwner() {
    stop_ = true;
    serving_.join();
    // Only now do readers of a type without text reach the end of their pipe.
    for (int fd : held_) ::close(fd);
    for (auto* offer : offered_) zwlr_data_control_offer_v1_destroy(offer);
    zwlr_data_control_source_v1_destroy(source_);
    zwlr_data_control_device_v1_destroy(device_);
    zwlr_data_control_manager_v1_destroy(manager_);
    // The roundtrip that follows sends the destroy requests and waits for the compositor to handle
    // them, so the selection is given up before the destructor returns.
    wl_seat_destroy(seat_);
    (void)connection_.roundtrip();
}

void DataControlOwner::on_send(void* data, zwlr_data_control_source_v1*, const char* type, int fd) {
    auto& self = *static_cast<DataControlOwner*>(data);
    for (const auto& [offered, text] : self.offers_) {
        if (offered != type) continue;
        if (!text) {
            // Closing it would give the reader an end of file, which is an empty answer; an open
            // descriptor keeps the reader waiting.
            self.held_.push_back(fd);
            return;
        }
        write_all(fd, *text);
    }
    ::close(fd);
}

}  // namespace tavrel::test
