// The media commands: store, stage, find and read library media, and save exported files.
#include "commands/commands.h"
#include "commands/places.h"

#include "media/library.h"
#include "platform/dirs.h"
#include "platform/export_name.h"
#include "platform/fileio.h"
#include "platform/wall_clock.h"
#include "shell/paths.h"
#include "store/store.h"

#include <unistd.h>

#include <array>

namespace commands {

namespace {

using shell::Answer;
using shell::Body;
using shell::Call;
using shell::json;
using shell::Result;
namespace fs = std::filesystem;

constexpr std::string_view need_bytes_text = "需要二进制数据";

Result put_media(shell::App& app, const std::string& id, const shell::Bytes& body) {
  auto root = shell::store_root(app);
  if (!root) return std::unexpected(root.error());
  auto path = media::put(*root, id, body);
  if (!path) return std::unexpected(path.error());
  return Answer(json(path->string()));
}

Result stage_media(shell::App& app, const std::string& id, const shell::Bytes& body) {
  if (!store::valid_id(id)) return std::unexpected(std::string(media::bad_id_text));
  auto staging = shell::staging_dir(app);
  if (!staging) return std::unexpected(staging.error());
  std::error_code ec;
  fs::create_directories(*staging, ec);
  if (ec) return std::unexpected(ec.message());
  const fs::path target = *staging / id;
  fs::path part = target;
  part += ".part";
  // Staged files feed one export or tool run and are moved on first use; no flush is needed,
  // and a part file left by a failure is simply truncated by the next staging of the id.
  auto out = fileio::create(part);
  if (!out) return std::unexpected(fileio::os_text(out.error()));
  if (auto w = fileio::write_all(out->get(), body.data(), body.size()); !w)
    return std::unexpected(fileio::os_text(w.error()));
  if (int e = out->close()) return std::unexpected(fileio::os_text(e));
  if (auto r = fileio::rename(part, target); !r) return std::unexpected(fileio::os_text(r.error()));
  return Answer(json(target.string()));
}

std::expected<Folders, std::string> folders(shell::App& app) { return folders(media_places(app)); }

Result media_path(shell::App& app, const std::string& id) {
  auto f = folders(app);
  if (!f) return std::unexpected(f.error());
  auto found = find_local(*f, id);
  if (!found) return std::unexpected(found.error());
  if (!*found) return Answer(json(nullptr));
  return Answer(json((*found)->string()));
}

Result media_status(shell::App& app, const std::vector<std::string>& ids) {
  auto f = folders(app);
  if (!f) return std::unexpected(f.error());
  // As media::present, but an id whose file breaks the local-media rule is not present.
  json present = json::array();
  for (const auto& id : ids)
    if (auto found = find_local(*f, id); found && *found) present.push_back(id);
  return Answer(std::move(present));
}

Result read_media(shell::App& app, const std::string& id) {
  auto f = folders(app);
  if (!f) return std::unexpected(f.error());
  auto found = find_local(*f, id);
  if (!found) return std::unexpected(found.error());
  if (!*found) return std::unexpected(std::string("素材缺失"));
  auto bytes = fileio::read_all(**found);
  if (!bytes) return std::unexpected(fileio::os_text(bytes.error().err));
  return Answer(shell::Bytes(bytes->begin(), bytes->end()));
}

bool export_extension(std::string_view ext) {
  static constexpr std::array<std::string_view, 5> allowed = {"mp4", "csv", "srt", "png", "webm"};
  for (auto a : allowed)
    if (a == ext) return true;
  return false;
}

Result export_file(shell::App& app, const std::string& ext, const shell::Bytes& body) {
  if (!export_extension(ext)) return std::unexpected(std::string("不支持该格式"));
  if (body.empty()) return std::unexpected(std::string("导出内容为空"));
  if (!app.dirs.downloads) return std::unexpected(dirs::unknown_path_text("下载文件夹"));
  auto downloads = app.dirs.downloads();
  if (!downloads) return std::unexpected(downloads.error());
  // A fresh account may have no Downloads folder yet; the video export creates it the same way.
  std::error_code made;
  fs::create_directories(*downloads, made);
  // Created new, never overwriting; a name already taken (two exports in one millisecond, or an
  // export beside a finished video) moves on to the next free millisecond instead of failing.
  auto taken = dirs::take_export_name(*downloads, wall::now_ms(), ext);
  if (!taken) return std::unexpected(fileio::os_text(taken.error()));
  const fs::path target = std::move(taken->path);
  fileio::Fd out = std::move(taken->file);
  // The file is ours from here on: a half-written export is removed rather than left looking done.
  auto fail = [&](int e) -> Result {
    out.close();
    ::unlink(target.c_str());
    return std::unexpected(fileio::os_text(e));
  };
  if (auto w = fileio::write_all(out.get(), body.data(), body.size()); !w) return fail(w.error());
  if (auto s = fileio::sync(out.get()); !s) return fail(s.error());
  if (int e = out.close()) return fail(e);
  (void)fileio::sync_dir(target.parent_path());
  return Answer(json(target.string()));
}

}  // namespace

void install_media(shell::Registry& registry) {
  using Decoded = std::expected<Body, std::string>;
  registry.add("put_media", [](shell::App& app, const Call& call) -> Decoded {
    return Body([&app, id = call.header("x-id"), raw = call.raw] {
      if (!raw) return Result(std::unexpected(std::string(need_bytes_text)));
      return put_media(app, id, *raw);
    });
  });
  registry.add("stage_media", [](shell::App& app, const Call& call) -> Decoded {
    return Body([&app, id = call.header("x-id"), raw = call.raw] {
      if (!raw) return Result(std::unexpected(std::string(need_bytes_text)));
      return stage_media(app, id, *raw);
    });
  });
  registry.add("export_file", [](shell::App& app, const Call& call) -> Decoded {
    return Body([&app, ext = call.header("x-extension"), raw = call.raw] {
      if (!raw) return Result(std::unexpected(std::string(need_bytes_text)));
      return export_file(app, ext, *raw);
    });
  });
  registry.add("media_path", [](shell::App& app, const Call& call) -> Decoded {
    auto id = shell::arg<std::string>(call, "id");
    if (!id) return std::unexpected(id.error());
    return Body([&app, id = std::move(*id)] { return media_path(app, id); });
  });
  registry.add("media_status", [](shell::App& app, const Call& call) -> Decoded {
    auto ids = shell::arg<std::vector<std::string>>(call, "ids");
    if (!ids) return std::unexpected(ids.error());
    return Body([&app, ids = std::move(*ids)] { return media_status(app, ids); });
  });
  registry.add("read_media", [](shell::App& app, const Call& call) -> Decoded {
    auto id = shell::arg<std::string>(call, "id");
    if (!id) return std::unexpected(id.error());
    return Body([&app, id = std::move(*id)] { return read_media(app, id); });
  });
}

}  // namespace commands
