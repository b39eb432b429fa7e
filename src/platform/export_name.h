// Names for files the user exports into a folder (the Downloads folder): "Orvane-{ms}.{ext}".
//
// Every exporter (the video export, the page's own files) takes its name here, so two exports in
// one millisecond, or an export beside a finished one, never share or overwrite a file: a name is
// taken by creating its file exclusively, and a taken name moves on to the next millisecond.
#pragma once

#include "platform/fd.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace dirs {

// "Orvane-{ms}.{ext}".
std::string export_name(std::uint64_t ms, std::string_view ext);

struct TakenName {
  std::filesystem::path path;
  os::Fd file;  // open for writing, empty, created with permission bits 0666 before the umask
};

// Takes the first name "Orvane-{ms}.{ext}" in `folder`, from `ms` on, whose file does not exist
// and whose work file "Orvane-{ms}.part.{ext}" does not exist either (a leftover of another run
// that may still be writing it). The error is the errno of the failed creation (`folder` is not
// created here).
std::expected<TakenName, int> take_export_name(const std::filesystem::path& folder, std::uint64_t ms,
                                               std::string_view ext);

}  // namespace dirs
