/*
 * Carries one assistant turn from project state to checked answer. `ask` has `conversation` join
 * the instruction, recent history and the text of `status_text`, sends the request, takes the
 * model's words out with `reply_text` and passes them to `parse_reply` with the same context.
 * `write` then turns the resulting `Reply` into JSON text.
 */
#include "ai/chat.h"

#include "ai/instruction.h"
#include "ai/reply.h"
#include "platform/numbers.h"
#include "platform/utf8.h"

#include <algorithm>
#include <limits>

namespace ai {

namespace {

constexpr std::size_t history_turns = 12;
constexpr std::size_t turn_chars = 600;

// One digit after the point, an exact tie going to the even digit (as printf's "%.1f").
std::string one(double v) { return num::fixed(v, 1); }

// Joins a message to the previous one when both have the same role, so roles alternate after the
// system message: user "a" then user "b" becomes one user message holding both lines.
void add(std::vector<Message>& list, const std::string& role, const std::string& content) {
  if (!list.empty() && list.back().role == role) {
    list.back().content += '\n';
    list.back().content += content;
  } else {
    list.push_back({role, content});
  }
}

// Gives none for a missing key, a value that is not an integer (even 3.0), or one too large for a
// signed 64-bit integer. The unsigned case comes first because the JSON library also reports
// unsigned numbers as integers.
std::optional<std::int64_t> whole(const json& answer, const char* key) {
  auto it = answer.find(key);
  if (it == answer.end()) return std::nullopt;
  if (it->is_number_unsigned()) {
    auto v = it->get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(v);
  }
  if (it->is_number_integer()) return it->get<std::int64_t>();
  return std::nullopt;
}

void put(std::string& out, std::string_view s) { chat::write_string(out, s); }

void put_optional(std::string& out, const std::optional<std::string>& s) {
  if (s)
    put(out, *s);
  else
    out += "null";
}

void put_optional(std::string& out, const std::optional<std::int64_t>& v) {
  out += v ? std::to_string(*v) : std::string("null");
}

}  // namespace

// Segments and materials are numbered from one in the text, while `source` and `selected` count
// from zero: source 0 is shown as material 1.
std::string status_text(const Ctx& ctx) {
  std::string out;
  if (ctx.materials.empty()) {
    out += "项目里还没有素材。\n";
  } else {
    out += "素材：\n";
    for (std::size_t i = 0; i < ctx.materials.size(); ++i)
      out += "- 素材 " + std::to_string(i + 1) + "：" + ctx.materials[i].name + "，" + one(ctx.materials[i].duration) +
             " 秒\n";
  }
  // Without clips the text ends here, so music and layers are not mentioned either.
  if (ctx.clips.empty()) return out;
  double total = 0;
  // A clip whose end lies before its start counts as zero and does not shorten the total: 0 to 3
  // and 5 to 4 give 3.0 seconds.
  for (const auto& c : ctx.clips) total += std::max(c.end - c.start, 0.0);
  out += std::string("当前视频：") + (ctx.vertical ? "竖屏 9:16" : "横屏 16:9") + "，" +
         (ctx.mute ? "整片静音" : "保留原声") + "，共 " + std::to_string(ctx.clips.size()) + " 段 " + one(total) +
         " 秒\n";
  for (std::size_t i = 0; i < ctx.clips.size(); ++i) {
    const auto& c = ctx.clips[i];
    out += "- 第 " + std::to_string(i + 1) + " 段：素材 " + std::to_string(c.source + 1) + " 的 " + one(c.start) +
           "\u2013" + one(c.end) + " 秒（" + one(std::max(c.end - c.start, 0.0)) + " 秒）";
    if (c.mute) out += "，静音";
    if (!c.caption.empty()) out += "，字幕「" + c.caption + "」";
    if (ctx.selected && *ctx.selected == i) out += "（当前选中）";
    out += '\n';
  }
  out += "配乐：" + (ctx.music ? *ctx.music : std::string("无")) + "\n";
  if (!ctx.layers.empty()) {
    out += "叠加层：";
    for (std::size_t i = 0; i < ctx.layers.size(); ++i) {
      if (i) out += "；";
      out += ctx.layers[i];
    }
    out += '\n';
  }
  return out;
}

std::vector<Message> conversation(const Ctx& ctx, const std::vector<Turn>& history, const std::string& text) {
  std::vector<Message> list;
  list.push_back({"system", std::string(instruction())});
  // Keeps the newest turns: with 15 in the history, the loop starts at index 3.
  const std::size_t from = history.size() > history_turns ? history.size() - history_turns : 0;
  for (std::size_t i = from; i < history.size(); ++i) {
    // Any role other than "user" is sent as the assistant's.
    std::string role = history[i].role == "user" ? "user" : "assistant";
    std::string content(utf8::take(history[i].text, turn_chars));
    if (utf8::trim(content).empty()) continue;
    add(list, role, content);
  }
  // The current state goes in with the newest request only. If the history ends with a user turn,
  // `add` appends this text to that message.
  add(list, "user", "【项目现状】\n" + status_text(ctx) + "\n【用户说】" + text);
  // The history window can open on an assistant turn, which is dropped so that the user speaks
  // first. One erase is enough, because `add` has merged neighbouring assistant turns.
  if (list.size() >= 2 && list[1].role == "assistant") list.erase(list.begin() + 1);
  return list;
}

// Reads one of three answer shapes: a plain `content` string in server mode, a list of text blocks
// for Anthropic, otherwise the first choice's message. An unexpected shape gives none, but an
// Anthropic list without text gives an empty string, which `ask` refuses as well.
std::optional<std::string> reply_text(const Settings& settings, const json& answer) {
  if (!answer.is_object()) return std::nullopt;
  if (settings.mode == "server") {
    auto c = answer.find("content");
    if (c != answer.end() && c->is_string()) return c->get<std::string>();
    return std::nullopt;
  }
  if (settings.provider == "anthropic") {
    auto c = answer.find("content");
    if (c == answer.end() || !c->is_array()) return std::nullopt;
    std::string out;
    for (const auto& block : *c) {
      if (!block.is_object()) continue;
      auto t = block.find("text");
      if (t != block.end() && t->is_string()) out += t->get_ref<const std::string&>();
    }
    return out;
  }
  auto choices = answer.find("choices");
  if (choices == answer.end() || !choices->is_array() || choices->empty()) return std::nullopt;
  const json& first = (*choices)[0];
  if (!first.is_object()) return std::nullopt;
  auto message = first.find("message");
  if (message == first.end() || !message->is_object()) return std::nullopt;
  auto content = message->find("content");
  if (content == message->end() || !content->is_string()) return std::nullopt;
  return content->get<std::string>();
}

std::expected<Reply, std::string> ask(const Settings& settings, const Ctx& ctx, const std::vector<Turn>& history,
                                      const std::string& text) {
  // Built once, so a second attempt sends the same messages.
  const auto messages = conversation(ctx, history, text);
  auto request = build(settings, messages, true);
  if (!request) return std::unexpected(request.error());
  const Secrets secrets = Secrets::of(settings);
  auto answer = send(*request, secrets);
  if (!answer) {
    // Some Chat Completions endpoints refuse JSON mode with a 400: ask once more without it.
    const bool resend = answer.error().status == 400 && settings.mode == "key" && settings.provider != "anthropic";
    if (!resend) return std::unexpected(answer.error().message);
    auto plain = build(settings, messages, false);
    if (!plain) return std::unexpected(plain.error());
    answer = send(*plain, secrets);
    if (!answer) return std::unexpected(answer.error().message);
  }
  auto content = reply_text(settings, *answer);
  if (!content || utf8::trim(*content).empty()) return std::unexpected(std::string(empty_answer_text));
  auto checked = parse_reply(*content, ctx);
  if (!checked) return std::unexpected(checked.error());
  Reply out;
  out.reply = std::move(checked->reply);
  out.ops = std::move(checked->ops);
  out.need = std::move(checked->need);
  out.suggestions = std::move(checked->suggestions);
  // `find` needs a JSON object here, and it has one: `reply_text` gives none for anything else,
  // and that has already returned above.
  auto model = answer->find("model");
  // Names the model the service reports, or the configured one when the answer has no such string.
  out.model = model != answer->end() && model->is_string() ? model->get<std::string>() : settings.model;
  out.credits = whole(*answer, "credits_used");
  out.balance = whole(*answer, "balance");
  return out;
}

std::string write(const Reply& r) {
  std::string out = "{\"reply\":";
  put(out, r.reply);
  // The operations go in unquoted, so `chat::write` must return complete JSON. Absent optional
  // values are written as null, which keeps every key present.
  out += ",\"ops\":" + chat::write(r.ops) + ",\"need\":";
  put_optional(out, r.need);
  out += ",\"suggestions\":[";
  for (std::size_t i = 0; i < r.suggestions.size(); ++i) {
    if (i) out += ',';
    put(out, r.suggestions[i]);
  }
  out += "],\"model\":";
  put(out, r.model);
  out += ",\"credits\":";
  put_optional(out, r.credits);
  out += ",\"balance\":";
  put_optional(out, r.balance);
  out += '}';
  return out;
}

}  // namespace ai
