// render_video and cancel_render through the real test host, as the page calls them: HTTP
// commands, progress as Server-Sent Events, the file in Downloads.
#include "full_export.h"
#include "platform/process.h"
#include "support/http_client.h"
#include "support/media.h"
#include "support/testhost.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <future>
#include <thread>

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// The fixture owns a temporary tree and one host process, built anew for each test. The process
// must be up before any request, so SetUp ends with its address in base_, which post() puts in
// front of the command name.
class Host : public ::testing::Test {
 protected:
  void SetUp() override {
    // getenv returns null for an unset variable and std::string cannot be built from null, so an
    // unset PATH is saved as an empty string.
    saved_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    support::isolate_env(dir_.path());
    ::setenv("ORVANE_TESTHOST_ECHO", "1", 1);
    fs::create_directories(media());
    fs::create_directories(staging());
    // Links rather than copies: the cancel part later removes bin/ffmpeg and puts a script there,
    // which replaces the link and leaves the installed tool alone.
    fs::create_symlink(support::ffmpeg(), dir_ / "bin/ffmpeg");
    fs::create_symlink(support::ffprobe(), dir_ / "bin/ffprobe");
    host_ = std::make_unique<support::TestHostProcess>(ORVANE_TESTHOST);
    // A fatal failure in SetUp keeps the test body from running, so no request is sent to an empty
    // address.
    ASSERT_FALSE(host_->base().empty()) << host_->first_line();
    base_ = host_->base();
  }
  void TearDown() override {
    ::setenv("PATH", saved_path_.c_str(), 1);
    ::unsetenv("ORVANE_TESTHOST_ECHO");
  }

  fs::path app_data() const { return dir_ / "data/app.orvane.studio"; }
  fs::path media() const { return app_data() / "store/media"; }
  fs::path staging() const { return app_data() / "media"; }
  fs::path downloads() const { return dir_ / "downloads"; }

  // Blocks until the reply is in or the timeout passes, so a render that has to be cancelled
  // midway is posted from another thread.
  testing_http::Reply post(const std::string& name, const json& body, long timeout_ms = 60000) {
    testing_http::Options o;
    o.method = "POST";
    o.body = body.dump();
    o.headers = {"Content-Type: application/json"};
    o.timeout_ms = timeout_ms;
    return testing_http::request(base_ + "/ipc/" + name, o);
  }

  support::TempDir dir_;
  std::string saved_path_;
  std::unique_ptr<support::TestHostProcess> host_;
  std::string base_;
};

TEST_F(Host, ExportWithProgressThenCancel) {
  // Everything one export can hold: a clip with its caption picture, music, a picture layer cut
  // to a circle (staged and temporary) and a sound layer.
  ASSERT_TRUE(full_export::make_media(media(), staging(), "cap-31-0"));

  // The event stream, read until the marker sent after the export.
  auto events = std::async(std::launch::async, [&] {
    testing_http::Options o;
    o.timeout_ms = 30000;
    o.stop_after = "export-done";
    return testing_http::request(base_ + "/events", o);
  });
  // Gives the stream time to connect, since progress sent before that might not reach the reader.
  std::this_thread::sleep_for(500ms);

  json spec = full_export::spec(media(), staging(), "cap-31-0", /*sound_layer_temp=*/false);
  auto r = post("render_video", {{"id", 31}, {"spec", spec}});
  ASSERT_EQ(r.status, 200) << r.body << r.error;
  fs::path out = json::parse(r.body).get<std::string>();
  EXPECT_EQ(out.parent_path(), downloads());
  EXPECT_TRUE(out.filename().string().starts_with("Orvane-")) << out;
  EXPECT_EQ(out.extension(), ".mp4");
  // The spec marks txt-logo as temporary, and the caption picture is a staged file too; both go
  // once the export succeeds. voice-1 was passed without the temp flag and must stay.
  EXPECT_FALSE(fs::exists(staging() / "cap-31-0"));
  EXPECT_FALSE(fs::exists(staging() / "txt-logo"));
  EXPECT_TRUE(fs::exists(media() / "voice-1"));

  testing_http::Options emit;
  emit.method = "POST";
  emit.body = R"({"event":"export-done","payload":null})";
  // One marker could be missed, so it is sent again every 100 ms, at most 50 times, until the
  // reader has ended.
  for (int i = 0; i < 50 && events.wait_for(100ms) != std::future_status::ready; ++i)
    testing_http::request(base_ + "/test/emit", emit);
  auto stream = events.get();
  EXPECT_NE(stream.body.find(R"(data: {"event":"render-progress","payload":{"id":31,"seconds":)"), std::string::npos)
      << stream.body;

  full_export::expect_output(out);

  // Cancel: a stand-in FFmpeg that hangs once it has started writing.
  fs::remove(dir_ / "bin/ffmpeg");
  support::script(dir_ / "bin/ffmpeg",
                  "case \"$2\" in -encoders) exit 0;; esac\nfor a; do part=$a; done\necho x > \"$part\"\n"
                  "/usr/bin/sleep 30 & wait");
  auto job = std::async(std::launch::async, [&] {
    return post(
        "render_video",
        {{"id", 32}, {"spec", {160, 90, 25, {{(media() / "clip-1").string(), 0, 1, false, nullptr}}, nullptr}}});
  });
  bool part_seen = false;
  // Waits up to 10 s (1000 × 10 ms). The part file proves that the process runs, so the cancel
  // hits a live job and not one about to start.
  for (int i = 0; i < 1000 && !part_seen; ++i) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(downloads(), ec)) part_seen |= e.path().string().ends_with(".part.mp4");
    if (!part_seen) std::this_thread::sleep_for(10ms);
  }
  if (!part_seen) FAIL() << job.get().body;
  auto c = post("cancel_render", {{"id", 32}});
  EXPECT_EQ(c.status, 200);
  EXPECT_EQ(c.body, "true");
  auto cancelled = job.get();
  EXPECT_EQ(cancelled.status, 400);
  EXPECT_EQ(json::parse(cancelled.body), "导出已取消");
  std::vector<fs::path> left;
  for (const auto& e : fs::directory_iterator(downloads())) left.push_back(e.path());
  EXPECT_EQ(left, std::vector<fs::path>{out}) << "only the first export's file";
  EXPECT_EQ(post("cancel_render", {{"id", 32}}).body, "false");
}

}  // namespace
