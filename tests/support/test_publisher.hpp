#pragma once
// A publisher's key pair made for one test, signing as scripts/package-update-tree.sh
// does: base64 of the raw r||s of an ECDSA P-256 signature over the data's SHA-256.
#include <memory>
#include <string>
#include <string_view>

namespace hxd::test {

class TestPublisher {
 public:
  TestPublisher();
  ~TestPublisher();
  TestPublisher(const TestPublisher&) = delete;
  TestPublisher& operator=(const TestPublisher&) = delete;

  // The public half as a "PUBLIC KEY" PEM block.
  const std::string& publicKey() const { return publicKey_; }
  std::string sign(std::string_view data) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::string publicKey_;
};

}  // namespace hxd::test
