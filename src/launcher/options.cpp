/*
 * Turns the command line into an Options value by giving the flag parser the address of each
 * field, then returns the parser's outcome, message and usage beside it. Port ranges are not
 * checked here; settingsPort and debugPortOption do that.
 */
#include "launcher/options.hpp"

namespace hxd::launcher {

ParsedOptions parseOptions(const std::vector<std::string>& args) {
  ParsedOptions out{};
  // Must stay a reference: the parser writes through pointers to these fields, and a copy would
  // leave the returned options at their defaults.
  Options& o = out.options;
  util::FlagSet flags("halvix-desktop");
  flags.addString("url",
                  "Halvix 地址（显式指定时跳过启动选择页直连：仅本次生效、不落盘；开发模式可指 http://localhost:5173）",
                  &o.url);
  flags.addBool("auto", "跳过启动选择页，自动连接已保存的服务器地址（默认每次启动先选择服务器再进入）", &o.autoConnect);
  flags.addString("chrome", "Chrome/Chromium/Edge 可执行文件路径（默认自动探测，$HALVIX_CHROME 同效）", &o.chrome);
  flags.addString("profile", "专用用户数据目录（默认 ~/.halvix-desktop，登录态持久化于此）", &o.profile);
  flags.addInt("port", "CDP 调试端口（默认自动选取空闲端口）", &o.port);
  flags.addInt("conf-port", "服务器设置页的回环端口（默认 17700，被占自动递增；$HALVIX_DESKTOP_CONF_PORT 同效）",
               &o.confPort);
  flags.addBool("version", "打印版本号并退出", &o.version);
  auto r = flags.parse(args);
  out.outcome = r.outcome;
  out.message = r.message;
  out.usage = flags.usage();
  return out;
}

}  // namespace hxd::launcher
