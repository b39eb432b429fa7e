// Generation jobs and their results: submitting a job, reading one job, and keeping one result
// as a medium of the library.
//
// A submission costs credits, so it is sent exactly once; whenever its outcome on the service is
// unknown the failure says so (it begins with `unknown_result`) and the page looks the job up
// instead of submitting again. Results arrive inline as Base64 or as an address to download; both
// go through one stream that is checked by its first bytes and written into the library as it
// arrives, so a large video never sits in memory and a failed save leaves no file behind.
#pragma once

#include "ai/cloud_records.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ai {

inline constexpr std::string_view unknown_result = "没收到后台的回应";

// The request checks, in order: the prompt, the number of references, then each reference's data
// URL prefix and role, then its length. Nothing is decoded.
std::expected<void, std::string> check_request(const GenReq& req);

// A job id as text: a number as the JSON writer writes it ("42", "-7", "1.5", "100.0"), a string
// as it is, anything else empty.
std::string job_id_text(const nlohmann::json& id);
// The job id rule: 1 to 80 characters, each an ASCII letter, a digit or "-".
bool valid_job_id(std::string_view text);

// A fresh "gen-" media id: the clock in nanoseconds, but always past the last id this process
// made, so two saves in the same nanosecond (or a clock that steps back) never share a file.
std::string new_media_id();

// What a kind of result is called in messages and how large it may be.
struct KindInfo {
  std::string_view label;  // "图片" or "视频"
  std::uint64_t limit;     // bytes
};
// The kind's info, or "只能保存图片或视频".
std::expected<KindInfo, std::string> kind_info(std::string_view kind);

// True when the first bytes of a result (up to 16) look like a file of that kind.
bool looks_like(std::string_view kind, std::span<const std::uint8_t> head);

// Decodes an inline result after its length check; the bytes, or the failure text.
std::expected<std::vector<std::uint8_t>, std::string> inline_bytes(const KindInfo& info, std::string_view b64);

// True when a result may be downloaded from `url`: any "https://" address with something after
// the scheme, or plain http to this machine (127.0.0.1 or localhost, an optional port, no user
// part) and then only while the service itself is such a local http address. (The service's job
// list, or a script in the page, names the address; without that condition it could make the
// back end fetch any port of this machine.)
bool result_address_allowed(std::string_view url, std::string_view service_url);

// Submits a job; the service's answer. Sent once: any failure whose outcome on the service is
// unknown begins with `unknown_result`.
std::expected<nlohmann::json, std::string> generate(const std::filesystem::path& settings_path, const GenReq& req);

// Reads one job; the service's answer.
std::expected<nlohmann::json, std::string> generation_job(const std::filesystem::path& settings_path,
                                                          const nlohmann::json& id);

// Which result of which job a save keeps: the job id as text (the job id rule) and the output's
// place in the job's list.
struct ResultKey {
  std::string job;
  std::uint64_t index = 0;
};

// Keeps one result as a new library medium of `kind` ("image" or "video"): the inline Base64
// when there is any, else a download of the url. The settings (for the service address) are read
// only for a local http download; no settings path means none is allowed.
//
// With a `key`, the result is kept once: the store remembers (in root/generated) which medium
// each job's output became, and a later save of the same kind, job and output answers that
// medium while its file is there, without fetching anything. That is the save the page makes
// again at its next start when it left before the first one answered. Saves of one key wait for
// each other; saves without a key always make a new medium.
std::expected<Saved, std::string> save_generated(const std::filesystem::path& root, std::string_view kind,
                                                 const Output& output,
                                                 const std::optional<std::filesystem::path>& settings_path,
                                                 const std::optional<ResultKey>& key = std::nullopt);

}  // namespace ai
