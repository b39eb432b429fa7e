// One editing-assistant request: the project snapshot and the recent turns become a conversation
// (instruction text, history, a user message describing the project in plain Chinese lines),
// sent on the route the settings choose, retried once without JSON mode where a Chat Completions
// endpoint refuses it, and the model's reply checked against the snapshot (ai/reply.h).
#pragma once

#include "ai/request.h"
#include "ai/settings.h"
#include "chat/op.h"
#include "platform/record.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace ai {

struct Material {
  std::string name;
  double duration = 0;
};

struct ClipInfo {
  std::uint64_t source = 0;  // 0-based position in `Ctx::materials`
  double start = 0;
  double end = 0;
  std::string caption;
  bool mute = false;
};

// The project snapshot sent with a request.
struct Ctx {
  std::vector<Material> materials;
  std::vector<ClipInfo> clips;
  bool vertical = false;
  bool mute = false;
  std::optional<std::string> music;
  std::optional<std::uint64_t> selected;  // 0-based clip position
  std::vector<std::string> layers;
};

struct Turn {
  std::string role;
  std::string text;
};

// The answer of `ai_chat`.
struct Reply {
  std::string reply;
  std::vector<chat::Op> ops;  // positions 0-based, as the interpreter reads them
  std::optional<std::string> need;
  std::vector<std::string> suggestions;
  std::string model;
  std::optional<std::int64_t> credits;
  std::optional<std::int64_t> balance;
};

inline constexpr std::string_view empty_answer_text = "模型没有返回内容";

// The project lines of the user message (every line ends with "\n").
std::string status_text(const Ctx& ctx);

// The conversation: instruction text, the last 12 turns, then the project and the typed text.
std::vector<Message> conversation(const Ctx& ctx, const std::vector<Turn>& history, const std::string& text);

// The reply text inside a provider's answer for the settings' route, or none.
std::optional<std::string> reply_text(const Settings& settings, const json& answer);

// The whole request: conversation, send (one resend without JSON mode on a Chat Completions 400),
// reply text, checks. Runs on the blocking pool; shares nothing.
std::expected<Reply, std::string> ask(const Settings& settings, const Ctx& ctx, const std::vector<Turn>& history,
                                      const std::string& text);

// The seven keys in their fixed order, compact.
std::string write(const Reply& reply);

}  // namespace ai

template <>
struct record::Fields<ai::Material> {
  static constexpr std::string_view name = "Material";
  static constexpr auto members =
      std::tuple{record::req("name", &ai::Material::name), record::req("duration", &ai::Material::duration)};
};

template <>
struct record::Fields<ai::ClipInfo> {
  static constexpr std::string_view name = "ClipInfo";
  static constexpr auto members =
      std::tuple{record::req("source", &ai::ClipInfo::source), record::req("start", &ai::ClipInfo::start),
                 record::req("end", &ai::ClipInfo::end), record::def("caption", &ai::ClipInfo::caption),
                 record::def("mute", &ai::ClipInfo::mute)};
};

template <>
struct record::Fields<ai::Ctx> {
  static constexpr std::string_view name = "Ctx";
  static constexpr auto members =
      std::tuple{record::def("materials", &ai::Ctx::materials), record::def("clips", &ai::Ctx::clips),
                 record::def("vertical", &ai::Ctx::vertical),   record::def("mute", &ai::Ctx::mute),
                 record::def("music", &ai::Ctx::music),         record::def("selected", &ai::Ctx::selected),
                 record::def("layers", &ai::Ctx::layers)};
};

template <>
struct record::Fields<ai::Turn> {
  static constexpr std::string_view name = "Turn";
  static constexpr auto members =
      std::tuple{record::req("role", &ai::Turn::role), record::req("text", &ai::Turn::text)};
};
