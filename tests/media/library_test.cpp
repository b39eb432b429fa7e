// The media library: ids to paths, stores with their limits, staged files moved on lookup.
#include "media/library.h"
#include "../store/fixture.h"
#include "../store/fsync_log.h"

#include <fcntl.h>
#include <sys/file.h>

#include <algorithm>
#include <atomic>
#include <thread>

using fixture::read;
using fixture::write;
namespace fs = std::filesystem;

namespace {

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

// A stream of `size` bytes (or an endless one) that counts what it was asked for.
struct Counting {
  std::uint64_t size;
  std::shared_ptr<std::uint64_t> given = std::make_shared<std::uint64_t>(0);
  media::Reader reader() {
    return [size = size, given = given](std::span<std::uint8_t> buf) -> std::expected<std::size_t, std::string> {
      std::uint64_t left = size - *given;
      std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), left));
      std::fill_n(buf.data(), n, std::uint8_t{'z'});
      *given += n;
      return n;
    };
  }
};

}  // namespace

struct Library : fixture::Temp {
  fs::path staging;
  void SetUp() override {
    Temp::SetUp();
    staging = root.parent_path() / "media";
  }
  fs::path lib(std::string_view id) { return root / "media" / std::string(id); }
};

TEST_F(Library, FileChecksTheIdAndTouchesNothing) {
  for (std::string id :
       {std::string(), std::string(81, 'a'), std::string("a.b"), std::string("a/b"), std::string("../x")}) {
    auto r = media::file(root, id);
    EXPECT_EQ(fixture::err(r), "素材编号无效") << id;
  }
  const std::string max(80, 'Z');
  EXPECT_EQ(media::file(root, max).value(), root / "media" / max);
  EXPECT_FALSE(fs::exists(root));
}

TEST_F(Library, PutChecksContentBeforeTheId) {
  EXPECT_EQ(fixture::err(media::put(root, "", {})), "素材内容为空");
  EXPECT_EQ(fixture::err(media::put(root, "ok", {})), "素材内容为空");
  EXPECT_EQ(fixture::err(media::put(root, "", bytes("x"))), "素材编号无效");
  EXPECT_FALSE(fs::exists(root));
}

TEST_F(Library, PutStoresAndReplaces) {
  auto first = media::put(root, "clip-1", bytes("one"));
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, lib("clip-1"));
  auto second = media::put(root, "clip-1", bytes("two"));
  EXPECT_EQ(second.value(), *first);
  EXPECT_EQ(read(lib("clip-1")), "two");
  EXPECT_EQ(fixture::names(root / "media"), std::vector<std::string>{"clip-1"});
}

TEST_F(Library, PutFailuresKeepTheEarlierFile) {
  ASSERT_TRUE(media::put(root, "a", bytes("old")));
  fs::create_directory(root / "media" / "a.part");
  auto r = media::put(root, "a", bytes("new"));
  EXPECT_TRUE(fixture::err(r).starts_with("素材没有存进项目目录（" + lib("a").string() + "）：")) << fixture::err(r);
  EXPECT_EQ(read(lib("a")), "old");

  // The media folder itself cannot be made: the system's text, without a prefix.
  auto other = base / "other";
  write(other / "media", "a file where the folder must go");
  r = media::put(other, "a", bytes("x"));
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().starts_with("素材没有存进项目目录"));
  EXPECT_EQ(fixture::err(media::put_reader(other, "a", media::bytes_reader(bytes("x")), 10)), r.error());
}

TEST_F(Library, PutReaderAtTheLimitAndOneByteOver) {
  const std::uint64_t limit = 31'457'280;  // 30 MiB, the image limit
  Counting exact{limit};
  auto ok = media::put_reader(root, "gen-1", exact.reader(), limit);
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(fs::file_size(*ok), limit);

  Counting over{limit + 1};
  auto r = media::put_reader(root, "gen-2", over.reader(), limit);
  EXPECT_EQ(fixture::err(r), "素材没有存进项目目录：文件太大，不能超过 30MB");
  EXPECT_FALSE(fs::exists(lib("gen-2")));
  EXPECT_FALSE(fs::exists(root / "media" / "gen-2.part"));
}

TEST_F(Library, PutReaderReadsAtMostOnePastTheLimit) {
  Counting endless{std::numeric_limits<std::uint64_t>::max()};
  auto r = media::put_reader(root, "a", endless.reader(), 100'000);
  EXPECT_EQ(fixture::err(r), "素材没有存进项目目录：文件太大，不能超过 0MB");
  EXPECT_EQ(*endless.given, 100'001u);

  Counting odd{2 * 1048576 + 6};
  EXPECT_EQ(fixture::err(media::put_reader(root, "b", odd.reader(), 2 * 1048576 + 5)),
            "素材没有存进项目目录：文件太大，不能超过 2MB");
}

TEST_F(Library, PutReaderTexts) {
  EXPECT_EQ(fixture::err(media::put_reader(root, "a", media::bytes_reader({}), 10)),
            "素材没有存进项目目录：素材内容为空");
  EXPECT_FALSE(fs::exists(root / "media" / "a.part"));
  bool called = false;
  media::Reader never = [&](std::span<std::uint8_t>) -> std::expected<std::size_t, std::string> {
    called = true;
    return 0;
  };
  EXPECT_EQ(fixture::err(media::put_reader(root, "a b", never, 10)), "素材编号无效");
  EXPECT_FALSE(called);
  media::Reader broken = [](std::span<std::uint8_t>) -> std::expected<std::size_t, std::string> {
    return std::unexpected(std::string("连接中断"));
  };
  EXPECT_EQ(fixture::err(media::put_reader(root, "a", broken, 10)), "素材没有存进项目目录：连接中断");
  EXPECT_FALSE(fs::exists(root / "media" / "a.part"));
  EXPECT_EQ(media::put_reader(root, "a", media::bytes_reader(bytes("0123456789")), 10).value(), lib("a"));
}

TEST_F(Library, SinkTakesPushedChunks) {
  {
    auto sink = media::Sink::open(root, "gen-9", 6);
    ASSERT_TRUE(sink);
    ASSERT_TRUE(sink->write(bytes("abc")));
    ASSERT_TRUE(sink->write(bytes("def")));
    EXPECT_TRUE(fs::exists(root / "media" / "gen-9.part"));
    EXPECT_EQ(sink->finish().value(), lib("gen-9"));
  }
  EXPECT_EQ(read(lib("gen-9")), "abcdef");
  {
    auto sink = media::Sink::open(root, "gen-9", 6);
    ASSERT_TRUE(sink->write(bytes("abcd")));
    auto r = sink->write(bytes("efg"));
    EXPECT_EQ(fixture::err(r), "素材没有存进项目目录：文件太大，不能超过 0MB");
    EXPECT_EQ(fixture::err(sink->write(bytes("x"))), fixture::err(r));
    EXPECT_EQ(fixture::err(sink->finish()), fixture::err(r));
  }
  {
    auto sink = media::Sink::open(root, "gen-9", 6);
    ASSERT_TRUE(sink->write(bytes("zz")));
  }  // dropped unfinished
  EXPECT_EQ(read(lib("gen-9")), "abcdef");
  EXPECT_EQ(fixture::names(root / "media"), std::vector<std::string>{"gen-9"});
}

TEST_F(Library, FindMovesAStagedFileOnFirstLookup) {
  write(staging / "s1", "staged");
  auto r = media::find(root, staging, "s1");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->value_or(""), lib("s1"));
  EXPECT_EQ(read(lib("s1")), "staged");
  EXPECT_FALSE(fs::exists(staging / "s1"));
  EXPECT_EQ(media::find(root, staging, "s1")->value_or(""), lib("s1"));
}

TEST_F(Library, FindPrefersTheLibraryAndAnswersNothingOrTheIdError) {
  ASSERT_TRUE(media::put(root, "both", bytes("library")));
  write(staging / "both", "staged");
  EXPECT_EQ(media::find(root, staging, "both")->value_or(""), lib("both"));
  EXPECT_EQ(read(staging / "both"), "staged");
  EXPECT_EQ(media::find(root, staging, "none").value(), std::nullopt);
  EXPECT_EQ(fixture::err(media::find(root, staging, "a/b")), "素材编号无效");
  // A symbolic link to a file counts as the library file; a folder does not.
  write(base / "real", "r");
  fs::create_symlink(base / "real", lib("link"));
  EXPECT_EQ(media::find(root, staging, "link")->value_or(""), lib("link"));
  fs::create_directory(lib("dir"));
  EXPECT_EQ(media::find(root, staging, "dir").value(), std::nullopt);
}

TEST_F(Library, FindAnswersTheStagedPathWhenTheLibraryCannotTakeIt) {
  fs::create_directories(root);
  write(root / "media", "a file where the folder must go");
  write(staging / "s1", "staged");
  EXPECT_EQ(media::find(root, staging, "s1")->value_or(""), staging / "s1");
  EXPECT_EQ(read(staging / "s1"), "staged");
}

// Staging on another file system: the rename fails and the copy path runs.
TEST_F(Library, FindCopiesAcrossFileSystems) {
  fs::create_directories(staging);
  fixture::Tmpfs tmpfs(staging, "4m");
  if (!tmpfs.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
  write(staging / "x1", "across");
  EXPECT_EQ(media::find(root, staging, "x1")->value_or(""), lib("x1"));
  EXPECT_EQ(read(lib("x1")), "across");
  EXPECT_FALSE(fs::exists(staging / "x1"));
  EXPECT_FALSE(fs::exists(root / "media" / "x1.part"));

  // When the copy cannot be made either, the staged file is answered and stays.
  write(staging / "x2", "stays");
  fs::create_directories(root / "media" / "x2.part" / "in");
  EXPECT_EQ(media::find(root, staging, "x2")->value_or(""), staging / "x2");
  EXPECT_EQ(read(staging / "x2"), "stays");
  EXPECT_FALSE(fs::exists(lib("x2")));
}

// Every lookup answers the library file, also one that saw the staged file just before another
// lookup moved it. The window is short, so a few ids are raced for.
TEST_F(Library, ConcurrentLookupsOfOneStagedId) {
  const std::string content(1 << 20, 'q');
  std::vector<std::string> ids;
  for (int round = 0; round < 10; ++round) {
    const std::string id = "same" + std::to_string(round);
    ids.push_back(id);
    write(staging / id, content);
    std::vector<std::thread> threads;
    std::atomic<int> good{0};
    for (int i = 0; i < 8; ++i)
      threads.emplace_back([&] {
        auto r = media::find(root, staging, id);
        if (r && *r && **r == lib(id)) ++good;
      });
    for (auto& t : threads) t.join();
    EXPECT_EQ(good.load(), 8) << id;
    EXPECT_EQ(read(lib(id)), content) << id;
  }
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(fixture::names(root / "media"), ids);
}

// Writers of one id share its part file; the per-id lock keeps them from truncating each other's
// half-written content, so the library file is always one writer's whole body.
TEST_F(Library, ConcurrentWritesOfOneId) {
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] {
      const std::vector<std::uint8_t> body(1 << 20, static_cast<std::uint8_t>('a' + i));
      auto r =
          i % 2 ? media::put(root, "same", body) : media::put_reader(root, "same", media::bytes_reader(body), 1 << 20);
      if (r && *r == lib("same")) ++good;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), 8);
  const std::string content = read(lib("same"));
  ASSERT_EQ(content.size(), 1u << 20);
  EXPECT_EQ(content.find_first_not_of(content[0]), std::string::npos);
  EXPECT_EQ(fixture::names(root / "media"), std::vector<std::string>{"same"});
}

// Every way into the library syncs the part file before its rename and the folder after it; the
// copy across file systems too, since the staged original is deleted once the copy is in place.
TEST_F(Library, WritesAreSyncedBeforeAndAfterTheRename) {
  const std::string dir = fs::weakly_canonical(root / "media").string();
  auto synced = [&](const std::vector<fsync_log::Entry>& e, const std::string& id) {
    long file = fsync_log::find(e, [&](const auto& x) { return !x.folder && x.path == dir + "/" + id + ".part"; });
    long folder = fsync_log::find(
        e, [&](const auto& x) { return x.folder && x.path == dir; }, file);
    return file >= 0 && folder > file;
  };
  fs::create_directories(root / "media");
  {
    fsync_log::Recording rec;
    ASSERT_TRUE(media::put(root, "p", bytes("x")));
    ASSERT_TRUE(media::put_reader(root, "r", media::bytes_reader(bytes("y")), 10));
    EXPECT_TRUE(synced(rec.taken(), "p"));
    EXPECT_TRUE(synced(rec.taken(), "r"));
  }
  fs::create_directories(staging);
  fixture::Tmpfs tmpfs(staging, "4m");
  if (!tmpfs.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
  write(staging / "c", "copied");
  fsync_log::Recording rec;
  EXPECT_EQ(media::find(root, staging, "c")->value_or(""), lib("c"));
  EXPECT_TRUE(synced(rec.taken(), "c"));
}

// A store that another running instance holds takes no media writes from this one, and a staged
// file stays where it is (and is answered there) instead of being moved through a shared part file.
TEST_F(Library, AStoreHeldByAnotherInstanceTakesNoWrites) {
  fs::create_directories(root);
  int other = ::open(root.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(other, 0);
  ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(fixture::err(media::put(root, "a", bytes("x"))), store::busy_store_text);
  EXPECT_EQ(fixture::err(media::put_reader(root, "a", media::bytes_reader(bytes("x")), 10)), store::busy_store_text);
  write(staging / "s", "staged");
  EXPECT_EQ(media::find(root, staging, "s")->value_or(""), staging / "s");
  EXPECT_EQ(read(staging / "s"), "staged");
  EXPECT_EQ(fixture::names(root / "media"), std::vector<std::string>{});
  ::close(other);
  EXPECT_EQ(media::find(root, staging, "s")->value_or(""), lib("s"));
  EXPECT_TRUE(media::put(root, "a", bytes("x")));
}

TEST_F(Library, PresentKeepsOrderAndRepeats) {
  ASSERT_TRUE(media::put(root, "a", bytes("x")));
  write(staging / "s", "y");
  auto got = media::present(root, staging, {"a", "a b", "b", "s", "a"});
  EXPECT_EQ(got, (std::vector<std::string>{"a", "s", "a"}));
  EXPECT_TRUE(fs::exists(lib("s")));  // testing an id moves its staged file
}
