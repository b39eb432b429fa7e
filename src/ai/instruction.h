// The fixed instruction text that opens every assistant conversation (the "system" message): who
// the assistant is, what it can and cannot know, how it talks, the one reply format and the edit
// commands with their limits. Its rules are the model's side of the checks in ai/reply.h.
#pragma once

#include <string_view>

namespace ai {

// 50 lines in UTF-8, the last one empty; never changed at run time.
std::string_view instruction();

}  // namespace ai
