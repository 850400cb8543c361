#pragma once
// The request by which a later start of the client on the same profile hands over to
// the client already running there: through that client's settings service.
#include <chrono>
#include <string_view>

#include "util/error.hpp"

namespace hxd::settings {

// The header of /api/activate that carries the running client's activation secret.
inline constexpr std::string_view activationSecretHeader = "X-Halvix-Activation-Secret";

// Asks the settings service at `address` ("http://127.0.0.1:<port>", as listenSettings
// gives it) to bring its main window to the front and, when `url` is not empty, to send
// the window there. The request names the service's own host and origin, as its guards
// ask of every request that changes something, and carries `secret`, the running
// client's activation secret from the profile's lock file, in `activationSecretHeader`. While the service answers that its main
// window is not ready yet (409), it is asked again until `deadline`. An error with the
// service's refusal or why it could not be reached.
util::Status requestActivation(std::string_view address, std::string_view secret, std::string_view url,
                               std::chrono::steady_clock::time_point deadline);

}  // namespace hxd::settings
