// The free-space check before the web engine opens a profile, against a file system of the
// test's own.
#include "shell/core/disk_space.hh"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
// Starting from a uintmax_t instead of an int keeps the products below wide enough: the largest
// row, 200 * 1024 * MiB, needs more than 32 bits.
constexpr std::uintmax_t MiB = std::uintmax_t{1} << 20;

// Folders that exist, each with the free space of its file system; queries that fail; and the
// folders whose free space was asked for.
struct fake_disk {
  // Lookups match the exact path and parents are not implied: listing only "/home/u" leaves "/"
  // missing.
  std::map<fs::path, std::uintmax_t> folders;
  std::set<fs::path> unreadable;       // exists() fails here
  std::set<fs::path> no_space_figure;  // available_space() fails here
  std::vector<fs::path> asked;
  fs::path current = "/srv/start";  // the current folder relative paths resolve from

  // The three functions capture this fake, so the query must not outlive it, but changes made to
  // the maps afterwards still show through.
  shell::file_system_query query() {
    return {
        [this](const fs::path& p, std::error_code& ec) {
          ec.clear();
          // Joining with an absolute right-hand path yields that path alone, so only relative ones
          // change: "a/b/profile" becomes "/srv/start/a/b/profile".
          return current / p;
        },
        [this](const fs::path& p, std::error_code& ec) {
          ec.clear();
          if (unreadable.count(p)) {
            // The false returned with this error means "cannot tell", not "absent"; only the error
            // code separates the two.
            ec = std::make_error_code(std::errc::permission_denied);
            return false;
          }
          return folders.count(p) > 0;
        },
        [this](const fs::path& p, std::error_code& ec) -> std::uintmax_t {
          // Recorded before the failure test, so a query that fails is listed as well.
          asked.push_back(p);
          ec.clear();
          if (no_space_figure.count(p) || !folders.count(p)) {
            ec = std::make_error_code(std::errc::function_not_supported);
            return 0;
          }
          return folders.at(p);
        },
    };
  }
};

const fs::path profile = "/home/u/.local/share/com.orvane.movra";

TEST(ProfileSpace, PassesOrFailsAtTheMargin) {
  struct row {
    std::uintmax_t free;
    bool passes;
  };
  // The margin is inclusive: one byte under 64 MiB fails and exactly 64 MiB passes.
  for (const row& r : {row{0, false}, row{MiB, false}, row{64 * MiB - 1, false},
                       row{64 * MiB, true}, row{200ULL * 1024 * MiB, true}}) {
    fake_disk disk;
    disk.folders[profile] = r.free;
    auto checked = shell::check_profile_space(profile, 64 * MiB, disk.query());
    EXPECT_EQ(checked.has_value(), r.passes) << r.free;
    EXPECT_EQ(disk.asked, std::vector<fs::path>{profile});
  }
}

TEST(ProfileSpace, TheFailureNamesTheFolderTheFreeAndTheNeededSpace) {
  fake_disk disk;
  // 3.5 MiB exactly, so the one-decimal text in the message needs no rounding.
  disk.folders[profile] = 3 * MiB + MiB / 2;
  auto checked = shell::check_profile_space(profile, shell::profile_space_needed, disk.query());
  ASSERT_FALSE(checked);
  const std::string& text = checked.error().message;
  EXPECT_NE(text.find(profile.string()), std::string::npos) << text;
  EXPECT_NE(text.find("3.5 MiB free"), std::string::npos) << text;
  EXPECT_NE(text.find("64.0 MiB needed"), std::string::npos) << text;
}

TEST(ProfileSpace, AFolderStillToBeMadeIsJudgedByItsNearestExistingParent) {
  fake_disk disk;
  disk.folders["/"] = 100 * MiB;
  // The nearer folder has to win. Judged by the root's 100 MiB, the check would pass.
  disk.folders["/home/u"] = 2 * MiB;  // a full home on a roomy root
  EXPECT_FALSE(shell::check_profile_space(profile, 64 * MiB, disk.query()));
  EXPECT_EQ(disk.asked, std::vector<fs::path>{"/home/u"});

  disk.folders["/home/u"] = 65 * MiB;
  EXPECT_TRUE(shell::check_profile_space(profile, 64 * MiB, disk.query()));
}

TEST(ProfileSpace, ARelativeFolderIsJudgedByTheFolderItResolvesTo) {
  // (relative profile, free space of the current folder, passes)
  struct row {
    fs::path relative;
    std::uintmax_t free;
    bool passes;
  };
  // With "a/b/profile" the walk climbs past two missing folders before it reaches "/srv/start".
  // The roomy root would turn the expected failures into passes if the walk went too far.
  for (const row& r : {row{"profile", 2 * MiB, false}, row{"a/b/profile", 2 * MiB, false},
                       row{"profile", 65 * MiB, true}}) {
    fake_disk disk;
    disk.folders["/srv/start"] = r.free;
    disk.folders["/"] = 100 * MiB;
    auto checked = shell::check_profile_space(r.relative, 64 * MiB, disk.query());
    EXPECT_EQ(checked.has_value(), r.passes) << r.relative;
    EXPECT_EQ(disk.asked, std::vector<fs::path>{"/srv/start"}) << r.relative;
    if (!checked) {
      // The message carries the resolved path, not the relative one that was passed in.
      EXPECT_NE(checked.error().message.find((fs::path("/srv/start") / r.relative).string()),
                std::string::npos)
          << checked.error().message;
    }
  }
}

TEST(ProfileSpace, WhatCannotBeToldDoesNotStopTheProgram) {
  {
    fake_disk disk;  // nothing exists, not even the root
    EXPECT_TRUE(shell::check_profile_space(profile, 64 * MiB, disk.query()));
    EXPECT_TRUE(disk.asked.empty());
  }
  {
    fake_disk disk;  // the walk up meets a folder it may not look into
    // Zero free space sits above the unreadable folder, so a walk that carried on past the error
    // would fail the check.
    disk.folders["/home"] = 0;
    disk.unreadable.insert("/home/u");
    EXPECT_TRUE(shell::check_profile_space(profile, 64 * MiB, disk.query()));
    EXPECT_TRUE(disk.asked.empty());
  }
  {
    fake_disk disk;  // a file system that reports no figures
    // The zero here, like the zero returned with the error, must not be read as a full disk.
    disk.folders[profile] = 0;
    disk.no_space_figure.insert(profile);
    EXPECT_TRUE(shell::check_profile_space(profile, 64 * MiB, disk.query()));
  }
}

TEST(ProfileSpace, SizesReadAsPeopleWriteThem) {
  EXPECT_EQ(shell::describe_size(0), "0 bytes");
  EXPECT_EQ(shell::describe_size(1), "1 byte");
  EXPECT_EQ(shell::describe_size(1023), "1023 bytes");
  // There is no KiB step: 1024 bytes is about 0.001 MiB and shows as 0.0. In the last row 1536 /
  // 1024 gives 1.5 GiB.
  EXPECT_EQ(shell::describe_size(1024), "0.0 MiB");
  EXPECT_EQ(shell::describe_size(64 * MiB), "64.0 MiB");
  EXPECT_EQ(shell::describe_size(1536ULL * MiB), "1.5 GiB");
}

TEST(ProfileSpace, ThePlatformQueryReadsARealFileSystem) {
  std::error_code ec;
  const fs::path here = fs::temp_directory_path();
  const auto free = shell::platform_file_system().available_space(here, ec);
  EXPECT_FALSE(ec) << ec.message();
  EXPECT_GT(free, 0U);
  // The same error code is used again; it was clear after the first call, so the missing folder
  // must have set it.
  shell::platform_file_system().available_space(here / "no such folder", ec);
  EXPECT_TRUE(ec);
}

}  // namespace
