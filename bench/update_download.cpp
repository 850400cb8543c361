// Update download benchmark: a 200 MB executable downloaded, hashed and installed by
// the updater from nginx on loopback, against `curl -o` followed by `sha256sum` on the
// same file in the same run; and the updater's resident-memory growth meanwhile.
// Prints ratios, not bare times. Linux only; run through update_download.sh, in a build
// without an update key (the benchmark publishes no signatures).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/sha256.hpp"
#include "rows.hpp"
#include "support/nginx_server.hpp"
#include "update/release.hpp"
#include "update/updater.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Gives 0 when the line is absent.
long rssKiB() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}

// Takes a copy, so the caller's values keep the order of the rounds. It needs at least one value;
// for an even count it returns the upper of the two middle ones, 3 for {1, 2, 3, 4}.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t megabytes = argc > 1 ? std::stoul(argv[1]) : 200;
  const int rounds = argc > 2 ? std::stoi(argv[2]) : 3;
  const fs::path dir = fs::temp_directory_path() / ("hxd-bench-" + std::to_string(std::random_device{}()));
  const std::string version = "9.9.9";
  // The levels below "cli" must match the URL built further down: platform, version, file name.
  const fs::path versionDir = dir / "www" / "cli" / std::string(hxd::update::platformSegment) / version;
  fs::create_directories(versionDir);
  fs::create_directories(dir / "install");

  // The executable: incompressible bytes, and its checksum file.
  const fs::path exe = versionDir / std::string(hxd::update::executableName);
  {
    std::ofstream out(exe, std::ios::binary);
    // The fixed seed gives the same file on every run.
    std::mt19937_64 rng(1);
    std::vector<std::uint64_t> block(1 << 17);
    hxd::platform::Sha256 hash;
    // A block is 2^17 words of 8 bytes, exactly 1 MiB, so 200 MiB takes 200 turns and the file
    // never overshoots the size asked for.
    for (std::size_t written = 0; written < megabytes << 20; written += block.size() * 8) {
      for (auto& w : block) w = rng();
      std::string_view bytes(reinterpret_cast<const char*>(block.data()), block.size() * 8);
      out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      // Hashes the bytes as they are written, which saves reading the file back.
      hash.update(bytes);
    }
    // Digest, two blanks and the file name, the layout sha256sum itself prints.
    std::ofstream(exe.string() + ".sha256") << hash.hexDigest() << "  " << hxd::update::executableName << "\n";
  }

  auto nginx = std::make_unique<hxd::test::NginxServer>(dir, "sendfile on;");
  const std::string base = nginx->origin() + "/cli";
  ::setenv("HALVIX_DESKTOP_UPDATE_URL", base.c_str(), 1);
  // Built from updateBase() after the environment variable is set, so curl fetches from the same
  // base address the updater is pointed at.
  const std::string url = hxd::update::updateBase() + "/" + std::string(hxd::update::platformSegment) + "/" + version +
                          "/" + std::string(hxd::update::executableName);
  const fs::path target = dir / "install" / "halvix-desktop";
  const std::string curlOut = (dir / "curl-download").string();
  // With -f an HTTP error makes curl exit non-zero instead of storing the error page as if it were
  // the download.
  const std::string downloadCommand = "curl -s -f -o '" + curlOut + "' '" + url + "'";
  const std::string baselineCommand = downloadCommand + " && sha256sum '" + curlOut + "' > /dev/null";

  // Warm the page cache of the served file for both sides.
  if (std::system(baselineCommand.c_str()) != 0) {
    std::fprintf(stderr, "baseline command failed\n");
    return 1;
  }

  // Seconds per round. The three measurements alternate within each round, so a slow drift of the
  // machine touches them all alike.
  std::vector<double> baseline, downloadOnly, ours;
  long worstGrowthKiB = 0;
  for (int round = 0; round < rounds; ++round) {
    // Removed before the clock starts, so each timed curl creates its file anew and does not pay
    // for truncating the last one.
    fs::remove(curlOut);
    auto t0 = Clock::now();
    if (std::system(baselineCommand.c_str()) != 0) return 1;
    baseline.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
    fs::remove(curlOut);
    auto t2 = Clock::now();
    if (std::system(downloadCommand.c_str()) != 0) return 1;
    downloadOnly.push_back(std::chrono::duration<double>(Clock::now() - t2).count());

    // Stands for the installed program to be replaced. A copy left under ".old" by the round
    // before is removed, so every round starts from the same state.
    std::ofstream(target) << "old";
    fs::remove(target.string() + ".old");
    // New in each round, so no state is carried over from an earlier install.
    hxd::update::updater u("0.0.61");
    std::atomic<bool> done{false};
    const long before = rssKiB();
    // Written by the sampler alone until the join and read here only after it, so it needs no
    // atomic; `done` does, because both threads use it at once.
    long peak = before;
    std::thread sampler([&] {
      while (!done) {
        peak = std::max(peak, rssKiB());
        std::this_thread::sleep_for(2ms);
      }
    });
    auto t1 = Clock::now();
    auto installed = u.applyToFile(version, target.string());
    ours.push_back(std::chrono::duration<double>(Clock::now() - t1).count());
    // Must be set before the join, or the sampler would loop forever. The result is checked only
    // after the join, since returning with a joinable std::thread would terminate the program.
    done = true;
    sampler.join();
    if (!installed) {
      std::fprintf(stderr, "update failed: %s\n", installed.error().text.c_str());
      return 1;
    }
    // Keeps the worst round, while the times are reported as medians.
    worstGrowthKiB = std::max(worstGrowthKiB, peak - before);
  }

  const double mb = static_cast<double>(megabytes);
  std::printf("file: %zu MiB from nginx on loopback, %d rounds, medians\n", megabytes, rounds);
  std::printf("curl -o + sha256sum : %.0f MiB/s\n", mb / median(baseline));
  std::printf("updater applyToFile : %.0f MiB/s (download, hash, sync, install)\n", mb / median(ours));
  std::printf("curl -o alone       : %.0f MiB/s (no verification)\n", mb / median(downloadOnly));
  // For a file of fixed size the throughput ratio is the inverse of the time ratio: 0.5 s for curl
  // against 0.4 s for the updater gives 1.25.
  std::printf("throughput ratio updater / (curl -o + sha256sum): %.2f (target >= 0.80)\n",
              median(baseline) / median(ours));
  std::printf("throughput ratio updater / curl -o alone: %.2f\n", median(downloadOnly) / median(ours));
  std::printf("resident memory growth during download: %.2f MiB (target < 4)\n", worstGrowthKiB / 1024.0);
  const std::string size = std::to_string(megabytes) + " MiB";
  hxd::bench::row("update download, hash and install, " + size, "MiB/s", mb / median(ours), "curl -o + sha256sum",
                  mb / median(baseline));
  hxd::bench::row("update download, resident memory growth", "MiB", worstGrowthKiB / 1024.0, "-", 0);

  // Stops nginx before the tree it serves is deleted.
  nginx.reset();
  fs::remove_all(dir);
  return 0;
}
