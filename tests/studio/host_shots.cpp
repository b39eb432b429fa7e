// Black-box: the three shot commands through the real orvane-testhost over HTTP, on media made
// by the test in a private data folder.
#include "platform/dirs.h"
#include "platform/process.h"
#include "support/http_client.h"
#include "support/media.h"
#include "support/testhost.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

struct Host {
  // The data folder, Downloads, HOME and PATH move under `root` before the host starts.
  explicit Host(const fs::path& root) : process((support::isolate_env(root), ORVANE_TESTHOST)) {}
  support::TestHostProcess process;
  // Must stay below process: members are initialised in the order they are declared, and this one
  // calls process.base().
  const std::string& base = process.base();

  testing_http::Reply post(const std::string& name, const std::string& body) {
    testing_http::Options o;
    o.method = "POST";
    o.body = body;
    o.headers = {"Content-Type: application/json"};
    // The reply arrives once the new clip is finished, so the limit has to cover a whole FFmpeg
    // run.
    o.timeout_ms = 60000;
    return testing_http::request(base + "/ipc/" + name, o);
  }
};

TEST(HostShots, ThreeCommandsOnRealMedia) {
  support::TempDir dir;
  const fs::path data = dir / "data" / dirs::app_id;
  // The library and the staging folder. The picture goes into staging and the video straight into
  // the library, so the commands have to find media in both.
  const fs::path lib = data / "store/media", staged = data / "media";
  fs::create_directories(lib);
  fs::create_directories(staged);
  Host host(dir.path());
  ASSERT_FALSE(host.base.empty());

  ASSERT_TRUE(support::make_image(staged / "pic", 320, 180, "red"));
  // One second of black, then one of white, over a two second tone: a single hard cut at 1.0 s.
  // The container is named with -f mp4 because the id v1 has no extension to derive it from.
  ASSERT_TRUE(support::run_ffmpeg({"-f",
                                   "lavfi",
                                   "-i",
                                   "color=c=black:size=160x90:rate=30:duration=1",
                                   "-f",
                                   "lavfi",
                                   "-i",
                                   "color=c=white:size=160x90:rate=30:duration=1",
                                   "-f",
                                   "lavfi",
                                   "-i",
                                   "sine=frequency=440:sample_rate=48000:duration=2",
                                   "-filter_complex",
                                   "[0:v][1:v]concat=n=2:v=1:a=0[v]",
                                   "-map",
                                   "[v]",
                                   "-map",
                                   "2:a",
                                   "-c:v",
                                   "mpeg4",
                                   "-c:a",
                                   "aac",
                                   "-f",
                                   "mp4",
                                   "file:" + (lib / "v1").string()}));

  auto still = host.post("image_clip", R"({"id":"pic","seconds":1})");
  ASSERT_EQ(still.status, 200) << still.body << still.error;
  json s = json::parse(still.body);
  EXPECT_EQ(s["d"], 1.0);
  // The returned id is also the file's name in the library.
  EXPECT_TRUE(fs::is_regular_file(lib / s["id"].get<std::string>()));

  // 2 s of source at double speed gives 1.0 s; the quarter turn does not change the length.
  auto t = host.post("transform_shot", R"({"job":5,"shot":["v1",0,2],"effects":{"rotate":90,"speed":2}})");
  ASSERT_EQ(t.status, 200) << t.body;
  EXPECT_EQ(json::parse(t.body)["d"], 1.0);

  // Both shots come from the same file, 0 to 1 and 1 to 2. They share the overlap, so the result
  // is 1 + 1 - 0.5 = 1.5 s.
  auto j =
      host.post("transform_shot",
                R"({"job":6,"shot":["v1",0,1],"effects":{},)"
                R"("join":{"next":["v1",1,2],"style":"fade","overlap":0.5,"vertical":true,"muted":[false,false]}})");
  ASSERT_EQ(j.status, 200) << j.body;
  EXPECT_EQ(json::parse(j.body)["d"], 1.5);

  auto c = host.post("detect_cuts", R"({"shot":["v1",0,2],"silence":false})");
  ASSERT_EQ(c.status, 200) << c.body;
  json cuts = json::parse(c.body);
  // Segments are [start, end] pairs, here about [0,1] and [1,2], so cuts[0][1] is the moment of
  // the cut.
  ASSERT_EQ(cuts.size(), 2u) << c.body;
  EXPECT_NEAR(cuts[0][1].get<double>(), 1.0, 0.01);

  auto missing = host.post("transform_shot", R"({"job":7,"shot":["nope",0,2],"effects":{}})");
  EXPECT_EQ(missing.status, 400);
  // The error body is a JSON string, quotes included, so it is parsed before it is compared.
  EXPECT_EQ(json::parse(missing.body), "素材缺失，请先恢复原片");
}

}  // namespace
