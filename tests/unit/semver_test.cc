#include "shell/core/semver.hh"

#include <gtest/gtest.h>

#include "native/config.hh"

namespace {

TEST(Semver, ParsesValidVersions) {
  struct {
    const char* text;
    shell::semver want;
  } cases[] = {
      {"0.1.0", {0, 1, 0, "", ""}},
      {"10.20.30", {10, 20, 30, "", ""}},
      {"1.0.0-alpha.1", {1, 0, 0, "alpha.1", ""}},
      {"1.0.0-rc.1+build.5", {1, 0, 0, "rc.1", "build.5"}},
      {"1.0.0+0017", {1, 0, 0, "", "0017"}},
  };
  for (const auto& c : cases) {
    auto v = shell::parse_semver(c.text);
    ASSERT_TRUE(v) << c.text;
    EXPECT_EQ(*v, c.want) << c.text;
    EXPECT_EQ(v->to_string(), c.text);
  }
}

TEST(Semver, RejectsInvalidVersions) {
  for (const char* text :
       {"", "1", "1.0", "1.0.0.0", "v1.0.0", "01.0.0", "1.0.0-", "1.0.0+", "1.0.0-01", "1..0",
        "1.0.x", "1.0.0-a..b", "-1.0.0", " 1.0.0", "99999999999999999999.0.0"}) {
    auto v = shell::parse_semver(text);
    ASSERT_FALSE(v) << text;
    EXPECT_EQ(v.error().code, shell::errc::invalid_argument);
    EXPECT_NE(v.error().message.find(text), std::string::npos);
  }
}

TEST(PackageInformation, CarriesTheParsedVersion) {
  auto info = movra::package_information();
  ASSERT_TRUE(info);
  EXPECT_EQ(info->name, "Movra");
  EXPECT_EQ(info->version, (shell::semver{0, 1, 0, "", ""}));
  EXPECT_EQ(info->package_name, "movra-release");
  EXPECT_FALSE(movra::package_information("0.1"));
}

}  // namespace
