/*
 * Checks an in-memory store of answers keyed by origin and permission name, and the JSON text it
 * is written to and read from. Answers go in through set, which refuses malformed names, and are
 * looked up, listed by answer or forgotten. Parsing yields either a store or an error with a code
 * and a message, so text that cannot be read is kept apart from text that holds no answers. No
 * files or engine are involved.
 */
#include "shell/core/site_permissions.hh"

#include <gtest/gtest.h>

#include <string>

namespace shell {
namespace {

constexpr std::string_view chat = "https://chat.example.com";

TEST(SitePermissions, AnswersRoundTripThroughTheDocument) {
  site_permissions store;
  ASSERT_TRUE(store.set(chat, "notifications", site_answer::allow));
  ASSERT_TRUE(store.set(chat, "camera", site_answer::block));
  ASSERT_TRUE(store.set("app://localhost", "microphone", site_answer::allow));
  // An IPv6 host with a port, and a permission name containing a colon and dots, must both survive
  // the round trip.
  ASSERT_TRUE(
      store.set("https://[::1]:8443", "storage-access:cdn.example.net", site_answer::block));
  ASSERT_TRUE(store.set(chat, "camera", site_answer::allow));  // a later answer replaces

  auto read = site_permissions::parse(store.serialise());
  ASSERT_TRUE(read) << read.error().message;
  // Comparing the texts covers the whole store at once; the lookups below then check single
  // answers.
  EXPECT_EQ(read->serialise(), store.serialise());
  EXPECT_EQ(read->find(chat, "notifications"), site_answer::allow);
  EXPECT_EQ(read->find(chat, "camera"), site_answer::allow);
  EXPECT_EQ(read->find("app://localhost", "microphone"), site_answer::allow);
  EXPECT_EQ(read->find("https://[::1]:8443", "storage-access:cdn.example.net"), site_answer::block);
  EXPECT_EQ(read->find(chat, "microphone"), std::nullopt);
  // Origins are matched as spelled: writing out the default port, or changing the scheme, names a
  // different site.
  EXPECT_EQ(read->find("https://chat.example.com:443", "camera"), std::nullopt);
  EXPECT_EQ(read->find("http://chat.example.com", "camera"), std::nullopt);
}

TEST(SitePermissions, DocumentIsTheDocumentedOne) {
  site_permissions store;
  ASSERT_TRUE(store.set(chat, "notifications", site_answer::allow));
  ASSERT_TRUE(store.set(chat, "camera", site_answer::block));
  // Pins the exact text, so a layout change fails here even if parse could still read it. Names
  // come out sorted: camera precedes notifications although it was set later.
  EXPECT_EQ(store.serialise(),
            "{\n"
            "  \"format\": 1,\n"
            "  \"sites\": {\n"
            "    \"https://chat.example.com\": {\n"
            "      \"camera\": \"block\",\n"
            "      \"notifications\": \"allow\"\n"
            "    }\n"
            "  }\n"
            "}\n");
}

TEST(SitePermissions, ForgetTakesAnAnswerBack) {
  site_permissions store;
  ASSERT_TRUE(store.set(chat, "camera", site_answer::allow));
  ASSERT_TRUE(store.set(chat, "microphone", site_answer::block));
  EXPECT_TRUE(store.forget(chat, "camera"));
  // The result tells whether an answer was removed, so a second call, or one for an unknown site,
  // gives false.
  EXPECT_FALSE(store.forget(chat, "camera"));
  EXPECT_FALSE(store.forget("https://other.example", "camera"));
  EXPECT_EQ(store.find(chat, "camera"), std::nullopt);
  EXPECT_EQ(store.find(chat, "microphone"), site_answer::block);
  EXPECT_TRUE(store.forget(chat, "microphone"));
  EXPECT_TRUE(store.empty());
  // The site goes along with its last answer, leaving no empty object under its origin.
  EXPECT_EQ(store.serialise(), "{\n  \"format\": 1,\n  \"sites\": {}\n}\n");
}

TEST(SitePermissions, OriginsWithAnAnswer) {
  site_permissions store;
  ASSERT_TRUE(store.set("https://b.example", "notifications", site_answer::allow));
  ASSERT_TRUE(store.set("https://a.example", "notifications", site_answer::allow));
  ASSERT_TRUE(store.set("https://c.example", "notifications", site_answer::block));
  ASSERT_TRUE(store.set("https://d.example", "camera", site_answer::allow));
  // Both the permission and the answer must match, which leaves out c and d. The result is sorted
  // by origin, though b was set before a.
  EXPECT_EQ(store.origins_with("notifications", site_answer::allow),
            (std::vector<std::string>{"https://a.example", "https://b.example"}));
  EXPECT_EQ(store.origins_with("notifications", site_answer::block),
            (std::vector<std::string>{"https://c.example"}));
  EXPECT_TRUE(store.origins_with("geolocation", site_answer::allow).empty());
}

TEST(SitePermissions, EmptyTextIsAnEmptyStore) {
  for (std::string_view text : {"", "  \n\t\r\n"}) {
    auto read = site_permissions::parse(text);
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_TRUE(read->empty());
  }
  // A site listed without answers is accepted but does not count as content.
  auto empty_sites =
      site_permissions::parse(R"({"format": 1, "sites": {"https://a.example": {}}})");
  ASSERT_TRUE(empty_sites);
  EXPECT_TRUE(empty_sites->empty());
}

// Each of these is a file that cannot be read as answers: an error naming what is wrong, never an
// empty store that a later write would put in its place.
TEST(SitePermissions, DamagedDocumentsAreErrors) {
  // The second member is a fragment that the error message must contain.
  struct damaged_case {
    std::string_view text;
    std::string_view names;
  };
  // The first text lacks its last two braces. In the third, the raw literal keeps the backslash,
  // so the parser meets an escape that JSON does not have. The format must be the number 1: the
  // string "1" is refused too. An origin with a path is an error even when its object is empty.
  const damaged_case cases[] = {
      {R"({"format": 1, "sites": {"https://a.example": {"camera": "allow"})", "not JSON"},
      {"\x7f\x45\x4c\x46\x02\x01", "not JSON"},
      {R"({"format": 1, "sites": {"https://a.example": {"camera": "al\xff"}}})", "not JSON"},
      {R"(["https://a.example"])", "not an object"},
      {R"({"sites": {}})", "\"format\""},
      {R"({"format": "1", "sites": {}})", "\"format\""},
      {R"({"format": 2, "sites": {}})", "format 2"},
      {R"({"format": 1})", "\"sites\""},
      {R"({"format": 1, "sites": []})", "\"sites\""},
      {R"({"format": 1, "sites": {"a.example": {"camera": "allow"}}})", "a.example"},
      {R"({"format": 1, "sites": {"https://a.example/path": {}}})", "https://a.example/path"},
      {R"({"format": 1, "sites": {"https://": {}}})", "https://"},
      {R"({"format": 1, "sites": {"https://a.example": ["camera"]}})", "not an object"},
      {R"({"format": 1, "sites": {"https://a.example": {"Camera": "allow"}}})", "Camera"},
      {R"({"format": 1, "sites": {"https://a.example": {"": "allow"}}})", "permission name"},
      {R"({"format": 1, "sites": {"https://a.example": {"camera": "yes"}}})", "\"yes\""},
      {R"({"format": 1, "sites": {"https://a.example": {"camera": true}}})", "true"},
  };
  for (const auto& c : cases) {
    auto read = site_permissions::parse(c.text);
    // Stops at a text that was wrongly accepted, since there would be no error to read below.
    ASSERT_FALSE(read) << c.text;
    // The code is the same for every kind of damage; only the message tells them apart.
    EXPECT_EQ(read.error().code, make_error_code(errc::invalid_argument)) << c.text;
    EXPECT_NE(read.error().message.find(c.names), std::string::npos)
        << c.text << " -> " << read.error().message;
  }
}

TEST(SitePermissions, SetRefusesNamesTheFileCannotHold) {
  site_permissions store;
  EXPECT_FALSE(store.set("", "camera", site_answer::allow));
  EXPECT_FALSE(store.set("chat.example.com", "camera", site_answer::allow));
  EXPECT_FALSE(store.set("https://chat.example.com/chat.html", "camera", site_answer::allow));
  EXPECT_FALSE(store.set("https://chat example.com", "camera", site_answer::allow));
  EXPECT_FALSE(store.set("https://ch\xc3\xa4t.example", "camera", site_answer::allow));
  // The explicit length keeps the embedded NUL: 17 characters of origin, the NUL and the b make
  // 19. Without it the string would end early and be a valid origin.
  EXPECT_FALSE(store.set(std::string("https://a.example\0b", 19), "camera", site_answer::allow));
  // Each character is acceptable in a host, so it is the length, 8 + 2048 = 2056, that is refused.
  EXPECT_FALSE(store.set("https://" + std::string(2048, 'a'), "camera", site_answer::allow));
  EXPECT_FALSE(store.set(chat, "", site_answer::allow));
  EXPECT_FALSE(store.set(chat, "camera\n", site_answer::allow));
  EXPECT_FALSE(store.set(chat, "CAMERA", site_answer::allow));
  // A refused call leaves nothing behind, not even a site without answers.
  EXPECT_TRUE(store.empty());
  // An internationalised host is accepted in its ASCII form, unlike the raw non-ASCII bytes above.
  EXPECT_TRUE(store.set("https://xn--cht-via.example:8443", "camera", site_answer::allow));
}

}  // namespace
}  // namespace shell
