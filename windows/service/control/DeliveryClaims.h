// Claims on lists that exist only in their file until a reply has carried them: a second request for the
// same file waits until the first reply has been sent and the file removed (or kept, when the reply
// could not be sent), so that one list reaches the app once.
#pragma once

#include <chrono>
#include <memory>
#include <string>

namespace tervalo::service {

class DeliveryClaims {
public:
    DeliveryClaims();
    // Waits until nobody else holds key, at most patience (then it is taken all the same: a reply that
    // never ends must not stall the next request for ever), and holds it until the token goes. Safe from
    // several threads; the token may outlive this object.
    [[nodiscard]] std::shared_ptr<void> claim(const std::u16string& key, std::chrono::milliseconds patience);

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace tervalo::service
