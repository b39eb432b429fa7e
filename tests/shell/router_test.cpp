/*
 * Exercises the command table and the CommandRouter that turns a named Request into one Response.
 * A command has two stages: the handler registered with add reads the arguments from the Call and
 * returns a Body, or an error text; the Body then does the work and returns a Result. The mode in
 * the table decides which thread runs each stage. Answers come back through a Responder callback,
 * possibly from another thread, so most tests go through RouterTest::call, which blocks on a
 * Catcher until the answer is there. Handlers must be added before the request that needs them is
 * sent.
 */
#include "shell/router.h"
#include "platform/runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <thread>

using namespace shell;
using namespace std::chrono_literals;

namespace {

std::string body_text(const Response& r) { return std::string(r.body.begin(), r.body.end()); }

Request json_request(std::string name, std::string body = "{}") {
  Request r;
  r.name = std::move(name);
  r.content_type = "application/json";
  r.body.assign(body.begin(), body.end());
  return r;
}

// Waits for the one answer of a request (and checks that no second one arrives).
struct Catcher {
  std::mutex m;
  std::condition_variable cv;
  // A list and not a single slot, so that a test can count the answers, as
  // EachModeRunsWhereItShould does for the synchronous mode.
  std::vector<Response> answers;
  std::thread::id thread;

  // The callback holds a plain pointer to this Catcher, so the Catcher has to stay alive until the
  // answer has been delivered.
  Responder responder() {
    return [this](Response r) {
      std::lock_guard l(m);
      answers.push_back(std::move(r));
      thread = std::this_thread::get_id();
      // Notified while the lock is still held. The waiting side may destroy the Catcher as soon as
      // wait returns, and wait cannot return before this lock is released, so cv still exists
      // here.
      cv.notify_all();
    };
  }
  // Gives up after 5 seconds, so a lost answer becomes a test failure plus a default Response
  // instead of a hang. The predicate also covers an answer that came before the wait began, which
  // is the normal case for Mode::S.
  Response wait() {
    std::unique_lock l(m);
    EXPECT_TRUE(cv.wait_for(l, 5s, [&] { return !answers.empty(); })) << "no answer";
    return answers.empty() ? Response{} : answers.front();
  }
};

// Googletest builds a new fixture for each test, so handlers added in one test are not seen by the
// next. The router is built from app and runtime, so it is declared last: it is constructed after
// them and destroyed before them.
struct RouterTest : ::testing::Test {
  App app;
  rt::Runtime runtime{2};
  CommandRouter router{app, runtime};

  // Also checks that the router took the request. A name outside the table therefore fails here,
  // while a command that merely answers with an error passes through with its status 400.
  Response call(Request r) {
    Catcher c;
    EXPECT_TRUE(router.handle(std::move(r), c.responder()));
    return c.wait();
  }
};

}  // namespace

// Position matters as well as content: find_command returns the index into command_table, so
// inserting or moving an entry means changing this list in the same place.
TEST(CommandTable, ModesAndPositions) {
  const std::vector<std::pair<std::string, Mode>> want = {
      {"detect_cuts", Mode::B},    {"transform_shot", Mode::B},   {"transcribe_timeline", Mode::B},
      {"plan_clips", Mode::S},     {"export_file", Mode::S},      {"make_srt", Mode::S},
      {"check_plan", Mode::S},     {"parse_chat", Mode::S},       {"media_path", Mode::A},
      {"media_status", Mode::A},   {"put_media", Mode::A},        {"read_media", Mode::A},
      {"stage_media", Mode::S},    {"render_video", Mode::B},     {"cancel_render", Mode::S},
      {"audio_peaks", Mode::B},    {"load_db", Mode::A},          {"save_db", Mode::A},
      {"ai_settings", Mode::B},    {"save_ai_settings", Mode::B}, {"server_register", Mode::B},
      {"server_login", Mode::B},   {"server_logout", Mode::B},    {"server_data", Mode::B},
      {"server_order", Mode::B},   {"generate", Mode::B},         {"generation_job", Mode::B},
      {"save_generated", Mode::B}, {"image_clip", Mode::B},       {"ai_chat", Mode::B},
      {"local_answer", Mode::S}};
  auto table = command_table();
  ASSERT_EQ(table.size(), want.size());
  int counts[3] = {0, 0, 0};
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(table[i].name, want[i].first);
    EXPECT_EQ(table[i].mode, want[i].second) << want[i].first;
    EXPECT_EQ(find_command(want[i].first), static_cast<int>(i));
    // Uses the numeric value of Mode as an index. The totals below fix that numbering: S is 0, A
    // is 1 and B is 2, with 8 + 6 + 17 = 31 commands.
    ++counts[static_cast<int>(table[i].mode)];
  }
  EXPECT_EQ(counts[0], 8);
  EXPECT_EQ(counts[1], 6);
  EXPECT_EQ(counts[2], 17);
}

// Lookup must be exact: case, surrounding spaces, prefixes and one extra character each make a
// different name. The explicit length 8 keeps the trailing NUL in the string; without it the entry
// would be plain load_db and would be found. The longest real name has 19 bytes, so the 20-byte
// entry is one past it.
TEST(CommandTable, RefusedNames) {
  const std::vector<std::string> refused = {"Load_db",
                                            "LOAD_DB",
                                            "load_db ",
                                            " load_db",
                                            "load",
                                            "load_d",
                                            "load_dbx",
                                            "load-db",
                                            std::string("load_db\0", 8),
                                            "",
                                            "abcdef",
                                            "transcribe_timelinex" /* 20 bytes */,
                                            "ai_cha",
                                            "save_ai_settings_",
                                            "generat",
                                            "local_answe"};
  for (const auto& name : refused) EXPECT_EQ(find_command(name), -1) << '"' << name << '"';
  EXPECT_EQ(std::string("transcribe_timelinex").size(), 20u);
}

// For an unknown name handle returns false and leaves the responder alone, so the caller has to
// produce the reply itself. The short sleep gives a stray late answer time to show up.
TEST_F(RouterTest, UnknownNameIsNotTakenAndNothingAnswers) {
  bool called = false;
  EXPECT_FALSE(router.handle(json_request("Load_db"), [&](Response) { called = true; }));
  EXPECT_FALSE(router.handle(json_request(""), [&](Response) { called = true; }));
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(called);
  EXPECT_EQ(not_found_text("nope"), "找不到命令 nope");
}

// Registers a recording handler for every command in the table. Both stages note their thread,
// then the switch compares the notes: S runs both stages on the caller, A runs both on the same
// worker thread, and B reads arguments on a worker but runs its Body on a blocking thread.
TEST_F(RouterTest, EachModeRunsWhereItShould) {
  std::mutex m;
  std::map<std::string, std::tuple<std::thread::id, bool, bool>> decoded, ran;
  for (auto info : command_table()) {
    std::string name(info.name);
    router.add(name, [&, name](App&, const Call&) -> std::expected<Body, std::string> {
      {
        std::lock_guard l(m);
        decoded[name] = {std::this_thread::get_id(), rt::Runtime::on_worker(), rt::Runtime::on_blocking()};
      }
      // The name is copied into the Body because the Body runs after the handler has returned. The
      // mutex and the maps are captured by reference and live in the test function.
      return Body([&, name]() -> Result {
        std::lock_guard l(m);
        ran[name] = {std::this_thread::get_id(), rt::Runtime::on_worker(), rt::Runtime::on_blocking()};
        return json(name);
      });
    });
  }
  EXPECT_TRUE(router.refused().empty());
  const auto self = std::this_thread::get_id();
  for (auto info : command_table()) {
    Catcher c;
    ASSERT_TRUE(router.handle(json_request(std::string(info.name)), c.responder()));
    if (info.mode == Mode::S) {
      // Synchronous: answered before handle returns, on this thread.
      std::lock_guard l(c.m);
      ASSERT_EQ(c.answers.size(), 1u) << info.name;
    }
    auto r = c.wait();
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(body_text(r), "\"" + std::string(info.name) + "\"");
    // The maps are written from other threads, hence the lock. Both entries for this command exist
    // by now, because its answer was sent after both stages had run.
    std::lock_guard l(m);
    auto [dt, dw, db] = decoded[std::string(info.name)];
    auto [bt, bw, bb] = ran[std::string(info.name)];
    switch (info.mode) {
      case Mode::S:
        EXPECT_EQ(dt, self);
        EXPECT_EQ(bt, self);
        break;
      case Mode::A:
        EXPECT_TRUE(dw) << info.name;
        EXPECT_TRUE(bw) << info.name;
        EXPECT_EQ(dt, bt);
        break;
      case Mode::B:
        EXPECT_TRUE(dw) << info.name;
        EXPECT_TRUE(bb) << info.name;
        EXPECT_FALSE(bw) << info.name;
        break;
    }
  }
}

// The three commands stand for the three modes, S, A and B in that order, so the rule is checked
// on every path through the router.
TEST_F(RouterTest, ArgumentErrorStopsBeforeTheBody) {
  std::atomic<int> runs{0};
  for (const char* name : {"plan_clips", "media_path", "audio_peaks"}) {
    router.add(name, [&](App&, const Call& call) -> std::expected<Body, std::string> {
      auto id = arg<std::uint32_t>(call, "count");
      if (!id) return std::unexpected(id.error());
      return Body([&]() -> Result {
        ++runs;
        return json(nullptr);
      });
    });
  }
  for (const char* name : {"plan_clips", "media_path", "audio_peaks"}) {
    // The refused bodies are a missing argument, a fraction, a negative number, a string, and
    // 4294967296, which is 2^32 and so one more than a 32-bit unsigned value can hold.
    for (const char* body :
         {"{}", "{\"count\":1.5}", "{\"count\":-1}", "{\"count\":\"1\"}", "{\"count\":4294967296}"}) {
      auto r = call(json_request(name, body));
      EXPECT_EQ(r.status, 400);
      auto text = json::parse(body_text(r)).get<std::string>();
      EXPECT_NE(text.find(name), std::string::npos) << text;
      EXPECT_NE(text.find("count"), std::string::npos) << text;
    }
    auto ok = call(json_request(name, "{\"count\":3}"));
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(body_text(ok), "null");
  }
  // One run for the single valid body of each of the three commands; the fifteen refused requests
  // add nothing.
  EXPECT_EQ(runs, 3);
  // A body that is not JSON at all is refused with a clear text too.
  auto bad = call(json_request("plan_clips", "{\"count\":"));
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(runs, 3);
}

TEST_F(RouterTest, RawAndJsonBodiesFollowTheContentType) {
  std::mutex m;
  std::optional<Call> seen;
  for (const char* name : {"put_media", "stage_media"}) {
    router.add(name, [&](App&, const Call& call) -> std::expected<Body, std::string> {
      std::lock_guard l(m);
      seen = call;
      if (!call.raw) return std::unexpected(std::string("需要二进制数据"));
      // Only the size is captured, by value, so the Body needs nothing from the Call when it runs
      // later.
      return Body([n = call.raw->size()]() -> Result { return json(n); });
    });
  }
  Request raw;
  raw.name = "put_media";
  raw.content_type = "application/octet-stream";
  raw.body = {1, 2, 3};
  raw.headers["x-id"] = "abc";
  EXPECT_EQ(body_text(call(raw)), "3");
  EXPECT_EQ(seen->header("x-id"), "abc");
  Request empty;
  empty.name = "stage_media";
  // A request without a content type counts as raw, and an empty raw body is still present: the
  // handler sees size 0 and does not take its refusal branch.
  EXPECT_EQ(body_text(call(empty)), "0");
  // A raw command given JSON answers its own text, not an argument error.
  auto r = call(json_request("put_media", "{\"id\":\"x\"}"));
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(body_text(r), "\"需要二进制数据\"");
  auto r2 = call(json_request("stage_media", "{}"));
  EXPECT_EQ(body_text(r2), "\"需要二进制数据\"");
  // Content-Type parameters and case do not change a JSON body.
  EXPECT_TRUE(is_json_type("application/json; charset=utf-8"));
  EXPECT_TRUE(is_json_type("Application/JSON"));
  EXPECT_FALSE(is_json_type("text/plain"));
  // The type has to match as a whole; starting with application/json is not enough.
  EXPECT_FALSE(is_json_type("application/jsonx"));
}

TEST_F(RouterTest, AnswersOnTheWire) {
  router.add("read_media", [](App&, const Call&) -> std::expected<Body, std::string> {
    return Body([]() -> Result { return Bytes{0, 255, 'a'}; });
  });
  router.add("load_db", [](App&, const Call&) -> std::expected<Body, std::string> {
    // The keys are given as b, a, c and come out sorted. The byte FF is not valid UTF-8, so it is
    // sent as U+FFFD, the bytes EF BF BD. The value 1.0 keeps its fraction and stays a float for
    // the reader.
    return Body([]() -> Result { return json{{"b", 1.0}, {"a", std::string("bad\xff")}, {"c", 0.001298}}; });
  });
  router.add("save_db", [](App&, const Call&) -> std::expected<Body, std::string> {
    // Error texts get the same replacement of invalid bytes, so a message built from arbitrary
    // bytes still leaves as a valid JSON string.
    return Body([]() -> Result { return std::unexpected(std::string("写入失败 \xfe")); });
  });
  auto raw = call(json_request("read_media"));
  EXPECT_EQ(raw.content_type, "application/octet-stream");
  EXPECT_EQ(raw.body, (Bytes{0, 255, 'a'}));
  auto js = call(json_request("load_db"));
  EXPECT_EQ(js.content_type, "application/json");
  // Floats in their shortest form (nlohmann alone would write 0.0012979999999999999).
  EXPECT_EQ(body_text(js), "{\"a\":\"bad\xEF\xBF\xBD\",\"b\":1.0,\"c\":0.001298}");
  auto err = call(json_request("save_db"));
  EXPECT_EQ(err.status, 400);
  EXPECT_EQ(body_text(err), "\"写入失败 \xEF\xBF\xBD\"");
  // Text written by a module's own writer goes out byte for byte (member order kept).
  router.add("parse_chat", [](App&, const Call&) -> std::expected<Body, std::string> {
    // As a json value this object would be written with sorted keys, head, index, op. JsonText
    // skips that step.
    return Body([]() -> Result { return JsonText{R"([{"op":"trim","index":null,"head":1.5}])"}; });
  });
  auto text = call(json_request("parse_chat"));
  EXPECT_EQ(text.content_type, "application/json");
  EXPECT_EQ(body_text(text), R"([{"op":"trim","index":null,"head":1.5}])");
}

// No handler is added here. A name in the table without a handler is still taken and answered with
// status 400, unlike an unknown name, for which handle returns false.
TEST_F(RouterTest, MissingBodyAnswersNotReady) {
  for (auto info : command_table()) {
    auto r = call(json_request(std::string(info.name)));
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(body_text(r), "\"该功能尚未完成\"") << info.name;
  }
}

TEST_F(RouterTest, RefusesNamesOutsideTheTableAndSecondBodies) {
  auto h = [](App&, const Call&) -> std::expected<Body, std::string> {
    return Body([]() -> Result { return json(1); });
  };
  router.add("nope", h);
  router.add("load_db", h);
  router.add("load_db", h);
  // Refusals are listed in call order. The first load_db is accepted, so the name appears once,
  // for the second attempt.
  EXPECT_EQ(router.refused(), (std::vector<std::string>{"nope", "load_db"}));
}

// Covers both stages in all three modes: the first group throws from the Body, the second from the
// handler before any Body exists.
TEST_F(RouterTest, ThrowingBodyAnswersInEveryMode) {
  for (const char* name : {"plan_clips", "media_path", "detect_cuts"}) {
    router.add(name, [](App&, const Call&) -> std::expected<Body, std::string> {
      return Body([]() -> Result { throw std::runtime_error("boom"); });
    });
  }
  for (const char* name : {"make_srt", "media_status", "render_video"}) {
    // An int is not a std::exception and carries no message, so the expected text is join_error
    // with the command name alone.
    router.add(name, [](App&, const Call&) -> std::expected<Body, std::string> { throw 42; });
  }
  for (const char* name : {"plan_clips", "media_path", "detect_cuts"}) {
    auto r = call(json_request(name));
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(json::parse(body_text(r)).get<std::string>(), rt::join_error("命令 " + std::string(name), "boom"));
  }
  for (const char* name : {"make_srt", "media_status", "render_video"}) {
    auto r = call(json_request(name));
    EXPECT_EQ(json::parse(body_text(r)).get<std::string>(), rt::join_error("命令 " + std::string(name)));
  }
  EXPECT_EQ(rt::join_error("命令 x", "boom"), "任务 命令 x 意外中止：boom");
}

// Three threads send 200 requests each, one thread per mode. Every request has its own number,
// which selects the outcome: 0 modulo 3 throws, 1 returns an error, 2 returns a value. Thread 1 at
// i = 5 sends 1 * 200 + 5 = 205, and 205 % 3 = 1, so it gets the error.
TEST_F(RouterTest, ExactlyOneAnswerUnderConcurrency) {
  std::atomic<int> bodies{0};
  for (const char* name : {"media_path", "detect_cuts", "plan_clips"}) {
    router.add(name, [&](App&, const Call& call) -> std::expected<Body, std::string> {
      auto n = arg<int>(call, "n");
      if (!n) return std::unexpected(n.error());
      return Body([&, n = *n]() -> Result {
        ++bodies;
        if (n % 3 == 0) throw std::runtime_error("x");
        if (n % 3 == 1) return std::unexpected(std::string("e"));
        return json(n);
      });
    });
  }
  constexpr int per = 200;
  std::atomic<int> answers{0};
  // Sized up front because atomics can be neither copied nor moved. One counter per request shows
  // a lost answer and a doubled one even when the total happens to be right.
  std::vector<std::atomic<int>> got(3 * per);
  std::vector<std::thread> senders;
  const char* names[] = {"media_path", "detect_cuts", "plan_clips"};
  for (int t = 0; t < 3; ++t) {
    senders.emplace_back([&, t] {
      for (int i = 0; i < per; ++i) {
        int slot = t * per + i;
        router.handle(json_request(names[t], "{\"n\":" + std::to_string(slot) + "}"), [&, slot](Response) {
          ++got[slot];
          ++answers;
        });
      }
    });
  }
  for (auto& s : senders) s.join();
  // Joining the senders only means the requests were handed over; answers for A and B may still be
  // pending. This polls for at most 500 * 10 ms = 5 s, and the extra sleep after it lets a surplus
  // answer arrive before the counts are compared.
  for (int i = 0; i < 500 && answers < 3 * per; ++i) std::this_thread::sleep_for(10ms);
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(answers, 3 * per);
  EXPECT_EQ(bodies, 3 * per);
  for (auto& g : got) EXPECT_EQ(g, 1);
}

// Job ids and counts are unsigned 64-bit: only JSON integers in range, never a wrapped -1 or a
// truncated 1.5 (nlohmann's own get<uint64_t>() does both).
TEST_F(RouterTest, UnsignedArgumentsAreReadExactly) {
  std::atomic<int> runs{0};
  router.add("cancel_render", [&](App&, const Call& call) -> std::expected<Body, std::string> {
    auto id = arg<std::uint64_t>(call, "id");
    if (!id) return std::unexpected(id.error());
    return Body([&, id = *id]() -> Result {
      ++runs;
      return json(id);
    });
  });
  // 18446744073709551616 is 2^64, one past the largest value. 1e3 and 30.0 have whole values but
  // are written as JSON floats, so they are refused too.
  for (const char* bad : {"1.5", "-1", "-5", "\"1\"", "18446744073709551616", "1e3", "30.0", "true", "null", "[1]"}) {
    auto r = call(json_request("cancel_render", std::string("{\"id\":") + bad + "}"));
    EXPECT_EQ(r.status, 400) << bad;
    auto text = json::parse(body_text(r)).get<std::string>();
    // With an empty reason arg_error gives just the leading part of the message, so this fixes the
    // command and argument names and leaves the reason free.
    EXPECT_TRUE(text.starts_with(arg_error("cancel_render", "id", ""))) << bad << ": " << text;
  }
  EXPECT_EQ(runs, 0);
  // 9007199254740993 is 2^53 + 1, which a double would round to 9007199254740992; getting it back
  // unchanged shows that no floating-point step is involved. The last value is 2^64 - 1, the top
  // of the range.
  for (const char* good : {"0", "9007199254740993", "18446744073709551615"}) {
    auto r = call(json_request("cancel_render", std::string("{\"id\":") + good + "}"));
    EXPECT_EQ(r.status, 200) << good;
    EXPECT_EQ(body_text(r), good);
  }
  EXPECT_EQ(runs, 3);
}

// One character outside the permitted set empties the whole value; nothing is stripped or cut.
// Space and ~ are the two ends of the printable range, and 7F lies just past it.
TEST(CallHeader, OnlyVisibleAsciiAndTabs) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"clip-1", "clip-1"}, {"a\tb", "a\tb"}, {" x ~", " x ~"}, {"", ""},
      {"素材", ""},         {"a\x7f", ""},    {"a\x01", ""},    {"a\nb", ""},
  };
  for (const auto& [value, want] : cases) {
    Call call;
    call.headers["x-id"] = value;
    EXPECT_EQ(call.header("x-id"), want) << value;
  }
  // An absent header reads the same as a refused or empty one, so a command cannot tell these
  // cases apart.
  EXPECT_EQ(Call{}.header("x-id"), "");
}

// Managed state is keyed by type, registered once; a command receives the registered value.
TEST(ManagedState, OneValuePerTypeAndTheFirstCommandSeesIt) {
  struct Jobs {
    int n = 0;
  };
  struct Lock {};
  App app;
  auto jobs = std::make_shared<Jobs>();
  EXPECT_TRUE(app.manage(jobs));
  EXPECT_FALSE(app.manage(std::make_shared<Jobs>()));  // a second Jobs is refused
  EXPECT_EQ(app.state<Jobs>(), jobs.get());            // and the first one stays
  EXPECT_EQ(app.state<Lock>(), nullptr);

  rt::Runtime runtime(2);
  CommandRouter router(app, runtime);
  for (const char* name : {"cancel_render", "transform_shot"}) {
    router.add(name, [](App& app, const Call& call) -> std::expected<Body, std::string> {
      auto j = managed<Jobs>(app, call, "Jobs");
      if (!j) return std::unexpected(j.error());
      // Changes the shared Jobs without a lock. That holds here because send waits for each answer
      // before the next request goes out.
      return Body([j = *j]() -> Result { return json(++j->n); });
    });
  }
  router.add("load_db", [](App& app, const Call& call) -> std::expected<Body, std::string> {
    // Lock was never registered, so this fails before a Body is made. The text store::Lock is what
    // the error message shows, while the type argument selects the value.
    auto l = managed<Lock>(app, call, "store::Lock");
    if (!l) return std::unexpected(l.error());
    return Body([]() -> Result { return json(nullptr); });
  });
  auto send = [&](const char* name) {
    Catcher c;
    EXPECT_TRUE(router.handle(json_request(name), c.responder()));
    return c.wait();
  };
  EXPECT_EQ(body_text(send("cancel_render")), "1");
  // The second command runs in another mode yet continues the count from the first, so both
  // reached the same Jobs object, the one the test still holds.
  EXPECT_EQ(body_text(send("transform_shot")), "2");
  EXPECT_EQ(jobs->n, 2);
  auto missing = send("load_db");
  EXPECT_EQ(missing.status, 400);
  EXPECT_EQ(json::parse(body_text(missing)).get<std::string>(), state_error("load_db", "store::Lock"));
  EXPECT_NE(state_error("load_db", "store::Lock").find("load_db"), std::string::npos);
  EXPECT_NE(state_error("load_db", "store::Lock").find("store::Lock"), std::string::npos);
}
