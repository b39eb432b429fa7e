/*
 * Submits generation jobs to the cloud service, asks after them, and stores finished results in
 * the media library. Submitting and asking load the settings, refuse bad input and hand on the
 * service's JSON. Saving takes inline Base64 or a download; both feed one ResultStream, which
 * checks the leading bytes before it opens a library file. With a result key, saves of the same
 * output take turns, and a record file lets a repeat answer with the medium already stored.
 */
#include "ai/generation.h"

#include "ai/address.h"
#include "ai/base64.h"
#include "ai/cloud.h"
#include "ai/redirects.h"
#include "media/library.h"
#include "platform/http.h"
#include "platform/numbers.h"
#include "platform/utf8.h"
#include "store/store.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <set>

namespace ai {

namespace {

constexpr std::size_t max_refs = 4;
constexpr std::size_t max_ref_chars = 6990508;  // the Base64 length of 5 MiB
constexpr std::array<std::string_view, 3> ref_prefixes = {"data:image/png;base64,", "data:image/jpeg;base64,",
                                                          "data:image/webp;base64,"};
constexpr std::array<std::string_view, 3> roles = {"reference", "first_frame", "last_frame"};

// Input too short to hold `want` is no match. Pass signatures without a NUL: a string literal
// turned into a string_view ends at the first one.
bool bytes_at(std::span<const std::uint8_t> head, std::size_t at, std::string_view want) {
  if (head.size() < at + want.size()) return false;
  // The cast matters where char is signed: '\xFF' would be -1 there and never equal the byte 255.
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
    // The prefix is known to match by now, so the subtraction cannot wrap below zero.
    if (ref.data.size() - prefix->size() > max_ref_chars) return std::unexpected("参考图单张不能超过 5MB");
  }
  return {};
}

std::string job_id_text(const nlohmann::json& id) {
  // Unsigned has to come first: is_number_integer is true for unsigned values as well, and one
  // above 9223372036854775807 would turn negative as an int64.
  if (id.is_number_unsigned()) return std::to_string(id.get<std::uint64_t>());
  if (id.is_number_integer()) return std::to_string(id.get<std::int64_t>());
  if (id.is_number_float()) return num::json_float(id.get<double>());
  if (id.is_string()) return id.get<std::string>();
  return "";
}

bool valid_job_id(std::string_view text) { return store::valid_id(text); }

// Ids come from the clock in nanoseconds but rise strictly within the process, even when the clock
// stands still or steps back: with `last` at 1000 and a clock reading of 990, the next id is
// gen-1001.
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

// Any kind but "video" is tested as an image, so kind_info must have accepted it first. The tests
// reach at most the twelfth byte, within the 16 that ResultStream holds.
bool looks_like(std::string_view kind, std::span<const std::uint8_t> head) {
  if (kind == "video") return bytes_at(head, 4, "ftyp") || bytes_at(head, 0, "\x1A\x45\xDF\xA3");
  return bytes_at(head, 0, "\x89PNG") || bytes_at(head, 0, "\xFF\xD8\xFF") ||
         (bytes_at(head, 0, "RIFF") && bytes_at(head, 8, "WEBP"));
}

std::expected<std::vector<std::uint8_t>, std::string> inline_bytes(const KindInfo& info, std::string_view b64) {
  // The size is judged from the text, so an oversized result is refused before it is decoded. For
  // an image the bound is 31457280 / 3 * 4 + 4 = 41943044 characters. That can decode to 3 bytes
  // over the limit; the sink is given the exact one.
  if (b64.size() > info.limit / 3 * 4 + 4)
    return std::unexpected("结果太大，" + std::string(info.label) + "不能超过 " + std::to_string(info.limit / 1048576) +
                           "MB");
  auto bytes = decode_base64(b64);
  if (!bytes) return std::unexpected("结果内容损坏");
  return std::move(*bytes);
}

namespace {

// A result's bytes on their way into the library: the first 16 are held for the content check,
// then the library file is opened and everything goes straight into it.
class ResultStream {
 public:
  ResultStream(const std::filesystem::path& root, std::string_view kind, const KindInfo& info)
      : root_(root), kind_(kind), info_(info) {}

  // Takes the next bytes; false once the stream has failed (`error` says why).
  bool push(std::span<const std::uint8_t> bytes) {
    if (error_) return false;
    if (!sink_) {
      // Chunks may come in any size. With 10 bytes and then 100, the first chunk is only held; the
      // second gives 6 to the head, open() writes those 16, and the other 94 follow below.
      std::size_t take = std::min(bytes.size(), head_size - head_.size());
      head_.insert(head_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(take));
      bytes = bytes.subspan(take);
      if (head_.size() < head_size) return true;
      if (!open()) return false;
    }
    if (bytes.empty()) return true;
    if (auto w = sink_->write(bytes); !w) {
      error_ = w.error();
      return false;
    }
    return true;
  }

  // The source broke off with `why` (a read error); the text to answer. Nothing is kept.
  std::string broken(std::string_view why) {
    // An earlier error explains the break better than the transport does, so it wins. An open sink
    // is told of the failure and words it.
    if (error_) return *error_;
    if (sink_) return sink_->fail(why);
    return "读取结果失败：" + std::string(why);
  }

  // The stream ended cleanly: the saved item, or why nothing was saved.
  std::expected<Saved, std::string> end() {
    // A result shorter than 16 bytes has not been opened yet, so its head is checked and written
    // here. An empty one matches no signature and fails.
    if (!error_ && !sink_) open();
    if (error_) return std::unexpected(*error_);
    auto done = sink_->finish();
    if (!done) return std::unexpected(done.error());
    return Saved{id_, std::string(kind_)};
  }

  const std::optional<std::string>& error() const { return error_; }
  bool started() const { return sink_ || !head_.empty(); }

 private:
  static constexpr std::size_t head_size = 16;

  bool open() {
    if (!looks_like(kind_, head_)) {
      error_ = "返回的内容不是" + std::string(info_.label);
      return false;
    }
    id_ = new_media_id();
    auto sink = media::Sink::open(root_, id_, info_.limit);
    if (!sink) {
      error_ = sink.error();
      return false;
    }
    sink_.emplace(std::move(*sink));
    if (auto w = sink_->write(head_); !w) {
      error_ = w.error();
      return false;
    }
    return true;
  }

  std::filesystem::path root_;
  // A view, not a copy: the kind's text has to outlive the stream.
  std::string_view kind_;
  KindInfo info_;
  std::vector<std::uint8_t> head_;
  std::optional<media::Sink> sink_;
  std::optional<std::string> error_;
  std::string id_;
};

// `service_url` is asked only when a plain http address comes up (the first one or a redirect
// target), so the settings are read only then.
std::expected<Saved, std::string> download(ResultStream& stream, const std::string& url,
                                           const std::function<std::string()>& service_url, std::uint64_t limit) {
  http::Request req;
  req.url = url;
  // Connect within 15 s, then no overall limit: a read that brings nothing for 60 s fails.
  req.limits.connect_ms = 15000;
  req.limits.total_ms = 0;
  req.limits.low_speed_bytes = 1;
  req.limits.low_speed_seconds = 60;
  req.limits.max_body = static_cast<std::size_t>(limit) + 1 + (std::size_t{1} << 20);  // the library stops first
  const http::Sink into = [&](std::string_view chunk) {
    return stream.push({reinterpret_cast<const std::uint8_t*>(chunk.data()), chunk.size()});
  };
  auto answer = follow(
      url, [&](std::string_view u) { return result_address_allowed(u, u.starts_with("http://") ? service_url() : ""); },
      [&](const std::string& u, int) {
        http::Request hop = req;
        hop.url = u;
        return http::perform(hop, into);
      });
  if (!answer) {
    const auto& why = answer.error();
    if (const auto* fault = std::get_if<RedirectFault>(&why)) {
      // Each case must return: the std::get<http::Error> further down throws if a RedirectFault
      // gets that far.
      switch (*fault) {
        case RedirectFault::refused: return std::unexpected("只能下载 https（或本机 http）地址的结果");
        case RedirectFault::missing_location: return std::unexpected("下载结果失败：跳转地址缺失");
        case RedirectFault::too_many: return std::unexpected("下载结果失败：跳转次数太多");
      }
    }
    // A transfer that broke off after some bytes is no result, whatever arrived: nothing is kept.
    if (stream.error()) return std::unexpected(*stream.error());
    if (stream.started()) return std::unexpected(stream.broken(std::get<http::Error>(why).text));
    return std::unexpected("下载结果失败，请检查网络");
  }
  const long status = answer->status;
  // Only 200 stands for a whole file; a 206, say, ends in the last return and is not finished into
  // an item.
  if (status == 200) return stream.end();
  if (status >= 400) return std::unexpected("下载结果失败（" + std::to_string(status) + "），链接可能已过期");
  return std::unexpected("下载结果失败（" + std::to_string(status) + "）");
}

}  // namespace

bool result_address_allowed(std::string_view url, std::string_view service_url) {
  if (url.starts_with("https://")) return url.size() > 8;
  auto local_http = [](std::string_view u) { return u.starts_with("http://") && address_allowed(u); };
  // A plain http result passes only if the service address is itself an allowed http one; with an
  // https service it is refused.
  return local_http(url) && local_http(service_url);
}

std::expected<nlohmann::json, std::string> generate(const std::filesystem::path& settings_path, const GenReq& req) {
  Settings settings = load(settings_path);
  if (auto ok = check_request(req); !ok) return std::unexpected(ok.error());
  const Secrets secrets = Secrets::of(settings);
  // Refused before sending, the outcome is certain: no job was made.
  if (auto refused = unsendable(settings)) return std::unexpected(api_error(*refused, secrets));
  // An address refusal is a Text error as well, so without the check above it would be reported
  // below as an unknown outcome.
  auto answer = request(settings, "ai/generate", req.to_json(), 190);
  if (answer) return std::move(*answer);
  const std::string resubmit = "，这次生成可能已经提交，请先查结果，不要重复提交";
  if (const auto* s = std::get_if<CallError::Status>(&answer.error().what)) {
    // These answers are taken as a clear refusal, so a 402 is passed on as such, while a 502 falls
    // through to the unknown outcome with its warning not to submit again.
    if (s->status < 500 || s->status == 503) return std::unexpected(api_error(answer.error(), secrets));
    return std::unexpected(std::string(unknown_result) + "（" + std::to_string(s->status) + "）" + resubmit);
  }
  // No answer, or one that could not be read: the job may exist all the same.
  return std::unexpected(std::string(unknown_result) + resubmit);
}

std::expected<nlohmann::json, std::string> generation_job(const std::filesystem::path& settings_path,
                                                          const nlohmann::json& id) {
  Settings settings = load(settings_path);
  std::string text = job_id_text(id);
  // Tested before the path is built, so that an id cannot add segments or a query to the URL.
  if (!valid_job_id(text)) return std::unexpected("任务编号无效");
  auto answer = request(settings, "ai/jobs/" + text, std::nullopt, 60);
  if (!answer) return std::unexpected(api_error(answer.error(), Secrets::of(settings)));
  return std::move(*answer);
}

namespace {

// The keys whose save is under way in this process; a second save of one waits for the first.
class KeyLocks {
 public:
  // Owning a Held means owning the name; its destructor frees it on every way out of the scope,
  // including an exception.
  class Held {
   public:
    Held(KeyLocks& locks, std::string name) : locks_(locks), name_(std::move(name)) {}
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    ~Held() {
      {
        std::lock_guard lock(locks_.m_);
        locks_.busy_.erase(name_);
      }
      // All waiters share one condition variable whatever their name. Waking just one could pick a
      // waiter for another name, which sleeps again while the right one is never told.
      locks_.cv_.notify_all();
    }

   private:
    KeyLocks& locks_;
    std::string name_;
  };

  std::unique_ptr<Held> take(const std::string& name) {
    std::unique_lock lock(m_);
    // The mutex is held from the test to the insert, so two threads cannot both find the name
    // free.
    cv_.wait(lock, [&] { return !busy_.contains(name); });
    busy_.insert(name);
    return std::make_unique<Held>(*this, name);
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::set<std::string> busy_;
};

KeyLocks key_locks;

// root/generated/KIND-JOB-INDEX: the medium that output became. Job ids hold only letters, digits
// and "-", and the index only digits, so the name is a plain file name and names one output.
std::filesystem::path record_path(const std::filesystem::path& root, std::string_view kind, const ResultKey& key) {
  // Kind "image", job "ab-1" and index 2 give image-ab-1-2. The last "-" always precedes the
  // index, so a "-" inside the job id causes no mix-up.
  return root / "generated" / (std::string(kind) + "-" + key.job + "-" + std::to_string(key.index));
}

// The medium an earlier save of this output became, while its library file is still there.
std::optional<std::string> saved_before(const std::filesystem::path& record, const std::filesystem::path& root) {
  std::ifstream in(record, std::ios::binary);
  std::string id;
  // The id becomes a library path next, so an empty record or one without a valid id counts as no
  // record, and the output is saved afresh.
  if (!in || !std::getline(in, id) || !store::valid_id(id)) return std::nullopt;
  auto file = media::file(root, id);
  std::error_code ec;
  if (!file || !std::filesystem::is_regular_file(*file, ec)) return std::nullopt;
  return id;
}

std::expected<Saved, std::string> save_new(const std::filesystem::path& root, std::string_view kind,
                                           const KindInfo& info, const Output& output,
                                           const std::optional<std::filesystem::path>& settings_path) {
  ResultStream stream(root, kind, info);
  if (output.b64) {
    auto bytes = inline_bytes(info, *output.b64);
    if (!bytes) return std::unexpected(bytes.error());
    stream.push(*bytes);
    return stream.end();
  }
  if (!output.url) return std::unexpected("任务没有返回结果文件");
  std::optional<std::string> service;
  auto service_url = [&] {
    // Read at most once per download, however many redirects ask. Without a settings file the
    // address stays empty, so plain http results are refused.
    if (!service) service = settings_path ? load(*settings_path).server_url : std::string();
    return *service;
  };
  return download(stream, *output.url, service_url, info.limit);
}

}  // namespace

std::expected<Saved, std::string> save_generated(const std::filesystem::path& root, std::string_view kind,
                                                 const Output& output,
                                                 const std::optional<std::filesystem::path>& settings_path,
                                                 const std::optional<ResultKey>& key) {
  auto info = kind_info(kind);
  if (!info) return std::unexpected(info.error());
  if (!key) return save_new(root, kind, *info, output, settings_path);
  if (!valid_job_id(key->job)) return std::unexpected("任务编号无效");
  const auto record = record_path(root, kind, *key);
  // Held until the function returns, so it covers the look-up, the save and the record. A second
  // save of the same output waits, then finds the record.
  auto held = key_locks.take(record.string());
  if (auto id = saved_before(record, root)) return Saved{*id, std::string(kind)};
  auto saved = save_new(root, kind, *info, output, settings_path);
  if (!saved) return saved;
  // The medium is kept either way; without the record only a repeat would go unrecognised.
  std::error_code ec;
  // The record comes after the finished medium, so it never names a half-written one. A failed
  // save has returned already and leaves no record.
  std::filesystem::create_directories(record.parent_path(), ec);
  (void)store::write_atomic(record, saved->id);
  return saved;
}

}  // namespace ai
