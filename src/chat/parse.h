// The local request parser: typed Chinese editing requests to edit operations, without a model.
//
// Every function here is pure. A message (the error side of each result) is a text for the user:
// a question, a refusal, a bounds message or the help text; it replaces the whole result.
#pragma once

#include "chat/op.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace chat {

using Refs = std::vector<Ref>;

// The help text for greetings and questions about what the assistant can do.
extern const std::string_view help_text;

// ---- numbers and clip references ---------------------------------------------------------------

// A whole number in ASCII digits ("+7") or Chinese numerals up to 九十九; white space around it
// is ignored.
std::optional<std::uint64_t> number(std::string_view text);

// The figure of seconds written directly before the first "秒" (digits, "." or Chinese numerals).
std::optional<double> seconds(std::string_view text);

// Clip references in text order: 第 n 段 (n−1), last-clip words, selected-clip words (none).
// A numbered reference of 0 or beyond `count` answers the bounds message.
std::expected<Refs, std::string> refs(std::string_view text, std::uint64_t count);

// ---- stages ------------------------------------------------------------------------------------

// The help text for a greeting or a question about the assistant, else none.
std::optional<std::string> answer(std::string_view text);

// A refusal for editing that the local rules cannot do, naming the word it reacted to.
std::optional<std::string> unsupported(std::string_view text);

// One clause asking for a clip's length or a cut of its start or end: an operation, a message
// (error side), or none.
std::expected<std::optional<Op>, std::string> trim_op(std::string_view clause, const Refs& refs, std::uint64_t count);

// Caption phrases (字幕) to `caption` operations; answers the text in front of the first phrase.
std::expected<std::string, std::string> captions(std::string_view text, std::uint64_t count, std::vector<Op>& ops);

// Clauses naming an overlay layer to layer operations; answers the other clauses joined by "，".
std::expected<std::string, std::string> layers(std::string_view text, std::vector<Op>& ops);

// The whole parse: the operations (never empty) or the message.
std::expected<std::vector<Op>, std::string> parse(std::string_view text, std::uint64_t count);

}  // namespace chat
