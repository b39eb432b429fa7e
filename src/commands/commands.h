// The command bodies, grouped by what they serve. `install` hands every group's handlers to the
// router; a group file owns its commands' argument decoding and answers.
#pragma once

#include "shell/command.h"

namespace commands {

void install(shell::Registry& registry);

void install_project(shell::Registry& registry);  // load_db, save_db
void install_media(
    shell::Registry& registry);  // put_media, stage_media, media_path, media_status, read_media, export_file
void install_render(shell::Registry& registry);    // render_video, cancel_render
void install_shots(shell::Registry& registry);     // image_clip, transform_shot, detect_cuts
void install_analysis(shell::Registry& registry);  // audio_peaks, transcribe_timeline, plan_clips, check_plan, make_srt
void install_chat(shell::Registry& registry);      // parse_chat, local_answer
void install_assistant(shell::Registry& registry);  // ai_settings, save_ai_settings, ai_chat
void install_cloud(shell::Registry& registry);      // server_*, generate, generation_job, save_generated

}  // namespace commands
