#pragma once
// Opening the WebSocket to the browser's DevTools address: the name, the TCP connection
// and the upgrade, all within one time limit.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <chrono>
#include <functional>

#include "cdp/ws_address.hpp"
#include "util/error.hpp"

namespace hxd::cdp {

// The connection's stream, bound to the I/O context's own executor type rather than a
// type-erased one, since every read and write goes through it.
using WsStream = boost::beast::websocket::stream<
    boost::beast::basic_stream<boost::asio::ip::tcp, boost::asio::io_context::executor_type>>;

// Opens `ws` to `address` within `limit`. `done` receives the outcome on the stream's
// executor: nothing, or the reason (the system's message and code, or the HTTP status of
// an endpoint that declined the upgrade). `ws` must outlive the dial: `done` is the place
// to hold its owner.
void asyncDial(WsStream& ws, const WsAddress& address, std::chrono::milliseconds limit,
               std::function<void(util::Status)> done);

}  // namespace hxd::cdp
