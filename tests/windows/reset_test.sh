#!/usr/bin/env bash
# The reset subcommand of the Windows executable: its dialogue on a profile whose path
# holds Chinese characters and blanks, and its refusals, a profile that is a link among
# them. Stopping running instances is
# not covered here: Wine 8's tasklist is a stub that lists nothing, and its taskkill
# refuses /T.
source "$(dirname "$0")/lib.sh"

profile="$work/用户 目录/.halvix-desktop"
wprofile=$(winpath "$profile")
make_profile() {
  rm -rf "$profile"
  mkdir -p "$profile/Default"
  echo '{"url":"http://127.0.0.1:8081"}' >"$profile/config.json"
}

make_profile
run decline "n"$'\n' reset -profile "$wprofile"
expect_status 0 "declining" decline
expect_in decline.out "将清空 $wprofile 中的全部数据："
expect_in decline.out "  · 浏览器登录态与站点数据（Cookie、localStorage、缓存）"
expect_in decline.out "此操作不可恢复。继续? [y/N] "
expect_in decline.out "已取消。"
[[ -f "$profile/config.json" ]] || fail "declining removed the profile's files"

run eof "" reset -profile "$wprofile"
expect_status 0 "end of input" eof
expect_in eof.out "已取消。"
[[ -f "$profile/config.json" ]] || fail "end of input removed the profile's files"

run accept " Yes "$'\n' reset "--profile=$wprofile"
expect_status 0 "accepting" accept
expect_in accept.out "✓ 已清空 $wprofile（登录态、站点数据、服务器配置），下次启动即全新状态。"
[[ -d $profile && -z $(ls -A "$profile") ]] || fail "accepting did not leave an empty profile directory"

make_profile
run yes "" reset -y -profile "$wprofile"
expect_status 0 "-y" yes
expect_not_in yes.out "继续? [y/N]"
expect_in yes.out "✓ 已清空"

# A profile that is a link: deleting it would delete the link alone and keep every file
# of the profile it leads to. Wine 8 makes no Windows link itself (CreateSymbolicLinkW
# claims success and makes nothing) but shows a host link to a directory as a reparse
# point, which is how this one is made.
make_profile
ln -s "$profile" "$work/用户 目录/链接"
link=$(winpath "$work/用户 目录/链接")
run link "y"$'\n' reset -profile "$link"
expect_status 1 "a profile that is a link" link
expect_in link.err "halvix-desktop reset: $link 是指向 $wprofile 的符号链接，拒绝清空；要清空，请用 -profile 指定它指向的目录"
[[ -z $(cat "$work/link.out") ]] || fail "a link was offered for clearing: $(cat "$work/link.out")"
[[ -L "$work/用户 目录/链接" && -f "$profile/config.json" && -d "$profile/Default" ]] ||
  fail "refusing a link changed it or the profile it leads to"

# A link inside the profile goes as the link it is, never emptying what it leads to.
# Windows deletes the link; Wine cannot delete a host link to a directory that holds
# anything, so there the command fails and says so: either way, nothing outside goes,
# and success is reported only for an empty profile.
make_profile
mkdir -p "$work/外面/深处"
echo keep >"$work/外面/深处/precious"
ln -s "$work/外面" "$profile/Default/链接"
run inside "" reset -y -profile "$wprofile"
[[ $(cat "$work/外面/深处/precious" 2>/dev/null) == keep ]] || fail "clearing the profile emptied what a link inside led to"
if [[ $status == 0 ]]; then
  expect_in inside.out "✓ 已清空"
  [[ -d $profile && -z $(ls -A "$profile") ]] || fail "reported cleared, but the profile holds: $(ls -AR "$profile")"
else
  expect_status 1 "a link inside the profile" inside
  expect_in inside.err "halvix-desktop reset: 删除 $wprofile 失败: remove $wprofile\Default\链接: "
  expect_not_in inside.out "✓ 已清空"
fi

mkdir -p "$work/其他"
echo data >"$work/其他/notes.txt"
run foreign "" reset -y -profile "$(winpath "$work/其他")"
expect_status 1 "a directory that is not a profile" foreign
expect_in foreign.err "不是桌面客户端的数据目录（无 Default/Local State/config.json 特征），拒绝清空"
[[ -f "$work/其他/notes.txt" ]] || fail "a foreign directory was touched"

run root "" reset -y -profile '\'
expect_status 1 "the root directory" root
expect_in root.err "halvix-desktop reset: 拒绝清空"

run missing "" reset -profile "$(winpath "$work/无此目录")"
expect_status 0 "a missing directory" missing
expect_in missing.out "不存在，没有需要清空的数据。"
[[ ! -e "$work/无此目录" ]] || fail "a missing directory was created"

finish
