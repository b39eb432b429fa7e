// The shot tool commands: image_clip, transform_shot and detect_cuts.
//
// Each decodes its arguments on the worker (a key given twice inside a shot, a join or the
// effects refuses the call), then runs on the blocking pool: resolve the store and staging
// folders, find the media, locate the tools afresh, and run one tool of the studio module.
#include "commands/commands.h"
#include "commands/places.h"

#include "media/library.h"
#include "render/jobs.h"
#include "render/tools.h"
#include "shell/paths.h"
#include "studio/effects.h"
#include "studio/tools.h"

namespace commands {

namespace {

namespace fs = std::filesystem;
using shell::App;
using shell::Body;
using shell::Call;
using shell::json;

// The media file of `id`, `missing` when there is none, checked by the local-media rule.
std::expected<fs::path, std::string> find(const Folders& f, const std::string& id, std::string_view missing) {
  auto found = media::find(f.root, f.staging, id);
  if (!found) return std::unexpected(found.error());
  if (!*found) return std::unexpected(std::string(missing));
  return studio::local(**found, f.root, f.staging);
}

// {"d", "id"}: the new item's length (null when not finite) and id.
json made(double d, const std::string& id) { return json{{"d", d}, {"id", id}}; }

std::expected<Body, std::string> image_clip(App& app, const Call& call) {
  auto jobs = shell::managed<render::Jobs>(app, call, "Jobs");
  if (!jobs) return std::unexpected(jobs.error());
  auto id = shell::arg<std::string>(call, "id");
  if (!id) return std::unexpected(id.error());
  auto seconds = shell::arg<double>(call, "seconds");
  if (!seconds) return std::unexpected(seconds.error());
  return Body([&app, jobs = *jobs, id = *id, seconds = *seconds]() -> shell::Result {
    const MediaPlaces places = media_places(app);
    auto f = folders(places);
    if (!f) return std::unexpected(f.error());
    auto src = find(*f, id, "素材缺失");
    if (!src) return std::unexpected(src.error());
    const studio::NewId made_id = studio::new_id("still-");
    auto tools = studio::Tools::make(places.tools);
    if (!tools) return std::unexpected(tools.error());
    auto dest = media::file(f->root, made_id.id);
    if (!dest) return std::unexpected(dest.error());
    auto d = tools->still(*src, *dest, *jobs, made_id.job, seconds);
    if (!d) return std::unexpected(d.error());
    return made(*d, made_id.id);
  });
}

std::expected<Body, std::string> transform_shot(App& app, const Call& call) {
  auto jobs = shell::managed<render::Jobs>(app, call, "Jobs");
  if (!jobs) return std::unexpected(jobs.error());
  auto job = shell::arg<std::uint64_t>(call, "job");
  if (!job) return std::unexpected(job.error());
  auto shot = shell::arg_strict<studio::Shot>(call, "shot");
  if (!shot) return std::unexpected(shot.error());
  auto effects = shell::arg_strict<studio::Effects>(call, "effects");
  if (!effects) return std::unexpected(effects.error());
  std::optional<studio::Join> join;
  if (call.args && call.args->is_object() && call.args->contains("join")) {
    auto j = shell::arg_strict<std::optional<studio::Join>>(call, "join");
    if (!j) return std::unexpected(j.error());
    join = std::move(*j);
  }
  return Body([&app, jobs = *jobs, job = *job, shot = std::move(*shot), effects = *effects,
               join = std::move(join)]() -> shell::Result {
    const MediaPlaces places = media_places(app);
    auto f = folders(places);
    if (!f) return std::unexpected(f.error());
    auto src = find(*f, shot.id, studio::kSourceMissing);
    if (!src) return std::unexpected(src.error());
    const studio::NewId made_id = studio::new_id("edit-");
    auto dest = media::file(f->root, made_id.id);
    if (!dest) return std::unexpected(dest.error());
    auto tools = studio::Tools::make(places.tools);
    if (!tools) return std::unexpected(tools.error());
    std::expected<double, std::string> d;
    if (!join) {
      d = tools->transform(*src, shot, effects, *dest, *jobs, job);
    } else {
      // The effects were read (a malformed record refuses the call) but a join does not use them.
      auto next = studio::source(join->next, f->root, f->staging);
      if (!next) return std::unexpected(next.error());
      auto next_local = studio::local(*next, f->root, f->staging);
      if (!next_local) return std::unexpected(next_local.error());
      d = tools->join({*src, *next_local}, shot, *join, *dest, *jobs, job);
    }
    if (!d) return std::unexpected(d.error());
    return made(*d, made_id.id);
  });
}

std::expected<Body, std::string> detect_cuts(App& app, const Call& call) {
  auto shot = shell::arg_strict<studio::Shot>(call, "shot");
  if (!shot) return std::unexpected(shot.error());
  auto silence = shell::arg<bool>(call, "silence");
  if (!silence) return std::unexpected(silence.error());
  return Body([&app, shot = std::move(*shot), silence = *silence]() -> shell::Result {
    const MediaPlaces places = media_places(app);
    auto f = folders(places);
    if (!f) return std::unexpected(f.error());
    auto src = find(*f, shot.id, studio::kSourceMissing);
    if (!src) return std::unexpected(src.error());
    auto tools = studio::Tools::make(places.tools);
    if (!tools) return std::unexpected(tools.error());
    auto segments = tools->cuts(*src, shot, silence);
    if (!segments) return std::unexpected(segments.error());
    json out = json::array();
    for (const auto& [a, b] : *segments) out.push_back(json::array({a, b}));
    return out;
  });
}

}  // namespace

void install_shots(shell::Registry& registry) {
  registry.add("image_clip", image_clip);
  registry.add("transform_shot", transform_shot);
  registry.add("detect_cuts", detect_cuts);
}

}  // namespace commands
