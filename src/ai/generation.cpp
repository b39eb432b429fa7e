#include "ai/generation.h"

#include "ai/base64.h"
#include "media/library.h"
#include "platform/numbers.h"
#include "platform/utf8.h"
#include "store/store.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>

namespace ai {

namespace {

constexpr std::size_t max_refs = 4;
constexpr std::size_t max_ref_chars = 6990508;  // the Base64 length of 5 MiB
constexpr std::array<std::string_view, 3> ref_prefixes = {"data:image/png;base64,", "data:image/jpeg;base64,",
                                                          "data:image/webp;base64,"};
constexpr std::array<std::string_view, 3> roles = {"reference", "first_frame", "last_frame"};

bool bytes_at(std::span<const std::uint8_t> head, std::size_t at, std::string_view want) {
  if (head.size() < at + want.size()) return false;
  return std::equal(want.begin(), want.end(), head.begin() + static_cast<std::ptrdiff_t>(at),
                    [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

}  // namespace

std::expected<void, std::string> check_request(const GenReq& req) {
  if (utf8::trim(req.prompt).empty()) return std::unexpected("请先填写提示词");
  const auto none = std::vector<Ref>{};
  const auto& refs = req.refs ? *req.refs : none;
  if (refs.size() > max_refs) return std::unexpected("参考图最多 4 张");
  for (const auto& ref : refs) {
    auto prefix = std::find_if(ref_prefixes.begin(), ref_prefixes.end(),
                               [&](std::string_view p) { return ref.data.starts_with(p); });
    bool role_ok = std::find(roles.begin(), roles.end(), ref.role) != roles.end();
    if (prefix == ref_prefixes.end() || !role_ok) return std::unexpected("参考图只支持 PNG、JPG、WebP 图片");
    if (ref.data.size() - prefix->size() > max_ref_chars) return std::unexpected("参考图单张不能超过 5MB");
  }
  return {};
}

std::string job_id_text(const nlohmann::json& id) {
  if (id.is_number_unsigned()) return std::to_string(id.get<std::uint64_t>());
  if (id.is_number_integer()) return std::to_string(id.get<std::int64_t>());
  if (id.is_number_float()) return num::json_float(id.get<double>());
  if (id.is_string()) return id.get<std::string>();
  return "";
}

bool valid_job_id(std::string_view text) { return store::valid_id(text); }

std::string new_media_id() {
  static std::atomic<std::uint64_t> last{0};
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  std::uint64_t now = ns > 0 ? static_cast<std::uint64_t>(ns) : 0;
  std::uint64_t prev = last.load();
  std::uint64_t next;
  do {
    next = std::max(now, prev + 1);
  } while (!last.compare_exchange_weak(prev, next));
  return "gen-" + std::to_string(next);
}

std::expected<KindInfo, std::string> kind_info(std::string_view kind) {
  if (kind == "image") return KindInfo{"图片", 31457280};
  if (kind == "video") return KindInfo{"视频", 524288000};
  return std::unexpected("只能保存图片或视频");
}

bool looks_like(std::string_view kind, std::span<const std::uint8_t> head) {
  if (kind == "video") return bytes_at(head, 4, "ftyp") || bytes_at(head, 0, "\x1A\x45\xDF\xA3");
  return bytes_at(head, 0, "\x89PNG") || bytes_at(head, 0, "\xFF\xD8\xFF") ||
         (bytes_at(head, 0, "RIFF") && bytes_at(head, 8, "WEBP"));
}

std::expected<std::vector<std::uint8_t>, std::string> inline_bytes(const KindInfo& info, std::string_view b64) {
  if (b64.size() > info.limit / 3 * 4 + 4)
    return std::unexpected("结果太大，" + std::string(info.label) + "不能超过 " + std::to_string(info.limit / 1048576) +
                           "MB");
  auto bytes = decode_base64(b64);
  if (!bytes) return std::unexpected("结果内容损坏");
  return std::move(*bytes);
}

std::expected<Saved, std::string> save_bytes(const std::filesystem::path& root, std::string_view kind,
                                             std::span<const std::uint8_t> bytes) {
  auto info = kind_info(kind);
  if (!info) return std::unexpected(info.error());
  if (!looks_like(kind, bytes.first(std::min<std::size_t>(bytes.size(), 16))))
    return std::unexpected("返回的内容不是" + std::string(info->label));
  std::string id = new_media_id();
  auto put = media::put_reader(root, id, media::bytes_reader(bytes), info->limit);
  if (!put) return std::unexpected(put.error());
  return Saved{id, std::string(kind)};
}

}  // namespace ai
