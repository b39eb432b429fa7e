// Black-box: the five analysis commands through the real orvane-testhost over HTTP, with real
// FFmpeg, the whisper-cli stand-in first on PATH and a private data and temporary folder.
#include "platform/dirs.h"
#include "platform/process.h"
#include "support/http_client.h"
#include "support/media.h"
#include "support/testhost.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>

#ifndef ORVANE_FAKE_WHISPER
#error "the whisper-cli stand-in's path is needed (tests/support/fake-whisper)"
#endif

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// process must stay declared before base, because base is a reference initialised from it.
struct Host {
  support::TestHostProcess process{ORVANE_TESTHOST};
  const std::string& base = process.base();

  // The status and the answer read as JSON (an error text is a JSON string).
  std::pair<long, json> post(const std::string& name, const std::string& body) {
    testing_http::Options o;
    o.method = "POST";
    o.body = body;
    o.headers = {"Content-Type: application/json"};
    o.timeout_ms = 60000;
    auto r = testing_http::request(base + "/ipc/" + name, o);
    // With exceptions off, a body that is not JSON becomes a discarded value, so the test fails on
    // its comparisons instead of ending in a throw.
    return {r.status, json::parse(r.body, nullptr, false)};
  }
};

// One host process serves all the calls in turn, so the files are laid out once, before it starts.
TEST(HostAnalysis, FiveCommands) {
  support::TempDir dir;
  support::isolate_env(dir.path());  // data folder, Downloads, HOME and PATH under `dir`
  fs::create_directories(dir / "tmp");
  ::setenv("TMPDIR", (dir / "tmp").c_str(), 1);
  fs::copy_file(ORVANE_FAKE_WHISPER, dir / "bin/whisper-cli");
  // The real host keeps its store below a folder named by the app id, a level the router tests
  // skip by setting the data folder directly.
  const fs::path store = dir / "data" / dirs::app_id / "store";
  support::write_file(store / "models/ggml-small.bin", "model");
  fs::create_directories(store / "media");
  ASSERT_TRUE(support::make_video(store / "media/talk", 1.0, true));
  // A child process takes its environment when it starts, so TMPDIR is set before this line and
  // can be cleared in the test process right after it.
  Host host;
  ::unsetenv("TMPDIR");
  ASSERT_FALSE(host.base.empty());

  // The cap of 3 s cuts 5 to 3; the sum is then 3 + 2 + 1 = 6, under 20, so nothing is shared out.
  auto [pst, plan] = host.post("plan_clips", R"({"prompt":"20秒每段3秒","durations":[5,2,1]})");
  EXPECT_EQ(pst, 200);
  EXPECT_EQ(plan, json::parse("[3.0,2.0,1.0]"));

  auto [cst, issues] =
      host.post("check_plan", R"({"prompt":"30秒","shots":[["talk",0,1],["x",0,1]],"assets":[["talk",1]]})");
  EXPECT_EQ(cst, 200);
  EXPECT_EQ(issues,
            json::parse(R"([[1,"素材缺失"],[null,"总时长 1.00 秒，距要求的 30 秒还差 29.00 秒，需补充素材"]])"));

  // The empty cue takes its 0.5 s without a number, which moves b to 1.5 s.
  auto [sst, srt] = host.post("make_srt", R"({"cues":[[1,"a"],[0.5,""],[1,"b"]]})");
  EXPECT_EQ(sst, 200);
  EXPECT_EQ(srt, "1\r\n00:00:00,000 --> 00:00:01,000\r\na\r\n\r\n2\r\n00:00:01,500 --> 00:00:02,500\r\nb\r\n\r\n");

  // The body is built through the JSON library so that the path is quoted properly.
  auto [wst, wave] = host.post("audio_peaks", json{{"path", (store / "media/talk").string()}}.dump());
  EXPECT_EQ(wst, 200) << wave.dump();
  EXPECT_EQ(wave["rate"], 50.0);
  EXPECT_NEAR(static_cast<double>(wave["peaks"].size()), 50, 1);  // 1 s of sound, give or take the codec's frame
  auto [mst, missing] = host.post("audio_peaks", json{{"path", (store / "media/none").string()}}.dump());
  EXPECT_EQ(mst, 400);
  EXPECT_EQ(missing, "无法读取波形：素材文件不存在：" + (store / "media/none").string());

  // The same command with the shot as an object; translate is false, so the text says
  // "transcribe".
  auto [tst, heard] =
      host.post("transcribe_timeline",
                R"({"shots":[{"id":"talk","start":0,"end":1,"at":0.5}],"duration":5,"lang":"de","translate":false})");
  EXPECT_EQ(tst, 200) << heard.dump();
  ASSERT_TRUE(heard.is_string());
  EXPECT_TRUE(heard.get<std::string>().starts_with("1\n00:00:00,000 --> 00:00:01,000\n[de] transcribe ")) << heard;
  auto [bst, bad] = host.post("transcribe_timeline", R"({"shots":[],"duration":0,"lang":"de","translate":false})");
  EXPECT_EQ(bst, 400);
  EXPECT_EQ(bad, "语言或时间范围无效");

  std::error_code ec;
  // The host is still running here, so each command must have removed its scratch folder itself,
  // not left that to the host's exit.
  EXPECT_TRUE(fs::is_empty(dir / "tmp", ec)) << "a scratch folder was left behind";
}

}  // namespace
