#pragma once
// A figure for the table of scripts/bench.sh: one JSON line per figure, appended to the
// file that HXD_BENCH_ROWS names (nothing when it is unset). The contender's figure is
// measured in the same run; the table divides ours by theirs.
#include <boost/json.hpp>
#include <cstdlib>
#include <fstream>
#include <string_view>

namespace hxd::bench {

inline void row(std::string_view measure, std::string_view unit, double ours, std::string_view contender,
                double theirs) {
  const char* file = std::getenv("HXD_BENCH_ROWS");
  if (!file || !*file) return;
  boost::json::object line{
      {"measure", measure}, {"unit", unit}, {"ours", ours}, {"contender", contender}, {"theirs", theirs}};
  std::ofstream(file, std::ios::app) << boost::json::serialize(line) << '\n';
}

}  // namespace hxd::bench
