#include <pthread.h>

#include <string>

#include "platform/threads.hpp"

namespace hxd::platform {

void nameThisThread(std::string_view name) {
  // Linux takes at most 15 bytes and refuses a longer name outright.
  std::string cut(name.substr(0, 15));
  ::pthread_setname_np(::pthread_self(), cut.c_str());
}

}  // namespace hxd::platform
