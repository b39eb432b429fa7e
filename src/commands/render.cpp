// The export commands: render_video runs one export job on the blocking pool, cancel_render
// stops a running job (an export or a shot tool's run) by its id.
#include "commands/commands.h"
#include "commands/places.h"

#include "platform/dirs.h"
#include "render/export.h"
#include "render/jobs.h"
#include "render/tools.h"
#include "shell/paths.h"
#include "shell/progress.h"

namespace commands {

namespace {

std::expected<shell::Body, std::string> render_video(shell::App& app, const shell::Call& call) {
  auto jobs = shell::managed<render::Jobs>(app, call, "Jobs");
  if (!jobs) return std::unexpected(jobs.error());
  auto id = shell::arg<std::uint64_t>(call, "id");
  if (!id) return std::unexpected(id.error());
  auto spec = shell::arg<render::Spec>(call, "spec");
  if (!spec) return std::unexpected(spec.error());

  return [&app, jobs = *jobs, id = *id, spec = std::move(*spec)]() -> shell::Result {
    const MediaPlaces media = media_places(app);
    render::Places places;
    places.tool_dir = media.tools;
    places.downloads = [&app]() -> std::expected<std::filesystem::path, std::string> {
      if (!app.dirs.downloads) return std::unexpected(dirs::unknown_path_text("下载文件夹"));
      return app.dirs.downloads();
    };
    // Inputs may only come from the media library and the staging folder; when neither can be
    // resolved no path passes and the export is refused before any tool runs.
    places.media_roots = media.media_roots();
    if (media.staging) places.staging = *media.staging;
    places.progress = [&app, id](double seconds) {
      app.emit(shell::progress_event, shell::to_json(shell::Progress{id, seconds}));
    };
    auto answer = render::export_video(spec, id, *jobs, places);
    if (!answer) return std::unexpected(answer.error());
    return shell::json(*answer);
  };
}

std::expected<shell::Body, std::string> cancel_render(shell::App& app, const shell::Call& call) {
  auto jobs = shell::managed<render::Jobs>(app, call, "Jobs");
  if (!jobs) return std::unexpected(jobs.error());
  auto id = shell::arg<std::uint64_t>(call, "id");
  if (!id) return std::unexpected(id.error());
  return [jobs = *jobs, id = *id]() -> shell::Result { return shell::json(jobs->cancel(id)); };
}

}  // namespace

void install_render(shell::Registry& registry) {
  registry.add("render_video", render_video);
  registry.add("cancel_render", cancel_render);
}

}  // namespace commands
