/*
 * Sends key and pointer input to KWin over a Wayland connection of its own. create() binds the
 * protocol and authenticates before it hands out the object, and each request after that is
 * followed by a roundtrip, so KWin has processed it when the method returns.
 */
#include "support/fake_input.hpp"

#include <vector>

#include <wayland-client.h>

#include "fake-input-client.h"

namespace tavrel::test {

Result<std::unique_ptr<FakeInput>> FakeInput::create() {
    auto connection = wayland::Connection::open();
    if (!connection) return std::unexpected(connection.error());
    std::unique_ptr<FakeInput> input(new FakeInput(std::move(*connection)));
    // Version 4 is the first with the keyboard request that key() sends.
    input->input_ =
        input->connection_.bind<org_kde_kwin_fake_input>(org_kde_kwin_fake_input_interface, 4);
    if (input->input_ == nullptr) {
        return fail("KWin offers no fake input to this program (is it trusted?)");
    }
    org_kde_kwin_fake_input_authenticate(input->input_, "Tavrel's tests", "input for the tests");
    if (auto done = input->connection_.roundtrip(); !done) return std::unexpected(done.error());
    return input;
}

FakeInput::~FakeInput() {
    // Null when the bind in create() failed; connection_ is still open here, as members go after
    // this body.
    if (input_ != nullptr) org_kde_kwin_fake_input_destroy(input_);
}

Result<void> FakeInput::key(unsigned key, bool pressed) {
    org_kde_kwin_fake_input_keyboard_key(
        input_, key, pressed ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
    return connection_.roundtrip();
}

// For Alt and Space: Alt down, Space down, Space up, Alt up. The first step that fails ends the
// sequence and its error is returned.
Result<void> FakeInput::tap(std::initializer_list<unsigned> keys) {
    for (unsigned k : keys) {
        if (auto down = key(k, true); !down) return down;
    }
    const std::vector<unsigned> reversed(std::rbegin(keys), std::rend(keys));
    for (unsigned k : reversed) {
        if (auto up = key(k, false); !up) return up;
    }
    return {};
}

Result<void> FakeInput::move_to(double x, double y) {
    // Wayland's fixed-point numbers count in steps of 1/256, so 10.5 is sent as 2688.
    org_kde_kwin_fake_input_pointer_motion_absolute(input_, wl_fixed_from_double(x),
                                                    wl_fixed_from_double(y));
    return connection_.roundtrip();
}

Result<void> FakeInput::click(unsigned button) {
    for (const auto state : {WL_POINTER_BUTTON_STATE_PRESSED, WL_POINTER_BUTTON_STATE_RELEASED}) {
        org_kde_kwin_fake_input_button(input_, button, state);
        if (auto sent = connection_.roundtrip(); !sent) return sent;
    }
    return {};
}

}  // namespace tavrel::test
