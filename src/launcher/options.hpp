/*
 * Carries the command line's values, and how parsing them ended, from parseOptions to the start-up
 * code.
 */
#pragma once
#include <string>
#include <vector>

#include "util/flags.hpp"

namespace hxd::launcher {

struct Options {
  std::string url;
  bool autoConnect = false;
  std::string chrome;
  std::string profile;
  // Zero means no port was chosen; debugPortOption turns it into nullopt.
  long long port = 0;
  long long confPort = 0;
  bool version = false;
};

struct ParsedOptions {
  util::FlagSet::Outcome outcome;
  Options options;
  std::string message;  // parse error text
  std::string usage;    // the option listing
};

ParsedOptions parseOptions(const std::vector<std::string>& args);

}  // namespace hxd::launcher
