#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "seam/chosen_text.hpp"
#include "wayland/connection.hpp"

struct wl_seat;
struct zwlr_data_control_manager_v1;
struct zwlr_data_control_device_v1;
struct zwlr_data_control_source_v1;
struct zwlr_data_control_offer_v1;

namespace tavrel::test {

// A selection owner of the test's own through data control, for what wl-copy cannot do: it
// offers exactly the types given, and answers each with its text, or, for a type without text,
// takes the pipe and never writes to it nor closes it (a hung application). Serves on a thread
// of its own until it goes.
class DataControlOwner {
  public:
    using Offers = std::vector<std::pair<std::string, std::optional<std::string>>>;
    // Throws std::runtime_error when the compositor offers no data control.
    DataControlOwner(seam::Selection selection, Offers offers);
    ~DataControlOwner();
    DataControlOwner(const DataControlOwner&) = delete;
    DataControlOwner& operator=(const DataControlOwner&) = delete;

  private:
    static void on_send(void* self, zwlr_data_control_source_v1*, const char* type, int fd);

    Offers offers_;
    wayland::Connection connection_;
    wl_seat* seat_ = nullptr;
    zwlr_data_control_manager_v1* manager_ = nullptr;
    zwlr_data_control_device_v1* device_ = nullptr;
    zwlr_data_control_source_v1* source_ = nullptr;
    // The serving thread's until it is joined.
    std::vector<int> held_;
    std::vector<zwlr_data_control_offer_v1*> offered_;
    std::atomic<bool> stop_{false};
    std::thread serving_;
};

}  // namespace tavrel::test
