#pragma once
// One connection of the settings service, served on the calling thread: requests are
// read and answered one after another until the peer closes the connection, asks to
// close it, or exceeds a time limit.
#include <boost/asio/io_context.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include "settings/settings_handler.hpp"
#include "settings/settings_service.hpp"

namespace hxd::settings {

// `stream` must belong to `ioc`, which only this thread runs. Closing the stream's
// socket through `ioc` (a posted handler) ends the loop at its next step.
void serveConnection(boost::asio::io_context& ioc, boost::beast::tcp_stream& stream, const settingsHandler& handler,
                     const ServiceLimits& limits);

}  // namespace hxd::settings
