#pragma once
// What the test process writes to one of its standard outputs while the object lives,
// readable at any time: for code under test that runs in the test process and reports
// there, as the client's tasks do.
#include <chrono>
#include <string>

#include "support/temp_dir.hpp"

namespace hxd::test {

class OutputCapture {
 public:
  // `fd` is 1 or 2.
  explicit OutputCapture(int fd);
  ~OutputCapture();
  OutputCapture(const OutputCapture&) = delete;
  OutputCapture& operator=(const OutputCapture&) = delete;

  std::string text() const;
  // True once the output holds `part`; false after `limit`.
  bool waitFor(const std::string& part, std::chrono::milliseconds limit) const;

 private:
  TempDir dir_;
  int fd_;
  int saved_;
};

}  // namespace hxd::test
