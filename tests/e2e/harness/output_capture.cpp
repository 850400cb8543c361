/*
 * Points a descriptor of the process at a file in a temporary directory and puts the old target
 * back on destruction; the text is read from that file, so it can be searched while output still
 * arrives.
 */
#include "harness/output_capture.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "support/read_all.hpp"
#include "support/wait_until.hpp"

namespace hxd::test {

// The duplicate keeps the original target open for the destructor to restore.
OutputCapture::OutputCapture(int fd) : fd_(fd), saved_(::dup(fd)) {
  const int file = ::open((dir_ / "output").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
  if (saved_ < 0 || file < 0 || ::dup2(file, fd_) < 0) {
    throw std::runtime_error(std::string("capturing output: ") + std::strerror(errno));
  }
  ::close(file);
}

OutputCapture::~OutputCapture() {
  ::dup2(saved_, fd_);
  ::close(saved_);
}

std::string OutputCapture::text() const { return readAll(dir_ / "output"); }

bool OutputCapture::waitFor(const std::string& part, std::chrono::milliseconds limit) const {
  return waitUntil([&] { return text().find(part) != std::string::npos; }, limit, std::chrono::milliseconds(20));
}

}  // namespace hxd::test
