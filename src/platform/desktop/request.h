// The one conversion of a command request as libsoup hands it over (the window's page scheme and
// the test host's HTTP port both carry SoupMessageHeaders) into the channel's request.
#pragma once

#include "platform/channel.h"

#include <string_view>

typedef struct _SoupMessageHeaders SoupMessageHeaders;

namespace desktop {

// `encoded_name` is the path segment after /ipc/, still percent-encoded (kept as it is when it
// does not decode); header names are lower-cased, the first of a repeated name wins; the
// Content-Type comes from the headers; `headers` may be null.
channel::Request command_request(std::string_view encoded_name, SoupMessageHeaders* headers, channel::Bytes body);

}  // namespace desktop
