/*
 * Claims consecutive loopback ports by binding sockets that never listen, and keeps them bound
 * until destruction. The system picks the first port; the ones after it are tried in turn, and one
 * that is taken starts the search over.
 */
#include "support/refusing_port.hpp"

#include <boost/asio.hpp>
#include <stdexcept>

namespace hxd::test {
namespace net = boost::asio;
using tcp = net::ip::tcp;

struct RefusingPort::Sockets {
  net::io_context ioc;
  std::vector<tcp::socket> held;

  // Binds `port` (0: one the system picks) without sharing it; false when it is taken.
  bool take(int port) {
    tcp::socket socket(ioc);
    socket.open(tcp::v4());
    boost::system::error_code ec;
    socket.bind({net::ip::address_v4::loopback(), static_cast<unsigned short>(port)}, ec);
    if (ec) return false;
    held.push_back(std::move(socket));
    return true;
  }
};

RefusingPort::RefusingPort(int count) : sockets_(std::make_unique<Sockets>()) {
  for (int attempt = 0; attempt < 50; ++attempt) {
    sockets_->held.clear();
    if (!sockets_->take(0)) continue;
    port_ = sockets_->held.front().local_endpoint().port();
    // Keeps the run within the port range: with count 3, 65533 gives 65536 and passes, 65534 gives
    // 65537 and is given up.
    bool all = port_ + count <= 65536;
    for (int next = port_ + 1; all && next < port_ + count; ++next) all = sockets_->take(next);
    if (all) return;
  }
  throw std::runtime_error("no run of " + std::to_string(count) + " free loopback ports");
}

RefusingPort::~RefusingPort() = default;

}  // namespace hxd::test
