// The name that the save dialog proposes for a download, from a name that a page or server
// suggested: it stays one plain, visible file name in the folder the user picks.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "shell/gtk/wkg_download.hh"

namespace {

using shell::wkg::download_file_name;

// Appends whole copies, so a multi-byte character given as text is never split; a count of zero
// gives an empty string.
std::string repeat(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// The label also becomes the test's name below. The suggested name is a std::string, so it can
// hold a NUL, given with an explicit length.
struct name_case {
  const char* what;
  std::string suggested;
  std::string expected;
};

class DownloadName : public testing::TestWithParam<name_case> {};

TEST_P(DownloadName, IsOneVisibleNameInTheChosenFolder) {
  EXPECT_EQ(download_file_name(GetParam().suggested), GetParam().expected);
}

// The long rows fit one limit of 244 bytes: 241 + 3 for ".gz" reaches it, while the two-byte
// characters stop at 243 because one more would make 245. Of ".tar.gz" only the last part counts
// as the extension.
INSTANTIATE_TEST_SUITE_P(
    Cases, DownloadName,
    testing::Values(
        name_case{"plain", "report.pdf", "report.pdf"},
        name_case{"parent folders", "../../.bashrc", "bashrc"},
        name_case{"absolute path", "/etc/passwd", "passwd"},
        name_case{"backslashes", "..\\..\\evil.txt", "evil.txt"},
        name_case{"trailing slash", "folder/", "download"}, name_case{"dot", ".", "download"},
        name_case{"dot dot", "..", "download"}, name_case{"empty", "", "download"},
        name_case{"hidden", "...hidden", "hidden"},
        name_case{"blanks and dots first", " . .x.txt", "x.txt"},
        name_case{"control characters", "tab\there\x01\x7f.txt", "tabhere.txt"},
        name_case{"NUL", std::string("a\0b.txt", 7), "ab.txt"},
        name_case{"C1 control",
                  "a\xc2\x85"
                  "b",
                  "ab"},
        name_case{"right-to-left override", "invoice\xe2\x80\xaetxt.exe", "invoicetxt.exe"},
        name_case{"zero-width space", "a\xe2\x80\x8b.txt", "a.txt"},
        name_case{"line separator",
                  "a\xe2\x80\xa8"
                  "b",
                  "ab"},
        name_case{"surrounding blanks", "  spaced name.txt  ", "spaced name.txt"},
        name_case{"non-ASCII kept", "\xe6\x97\xa5\xe6\x9c\xac \xc3\xa9t\xc3\xa9.txt",
                  "\xe6\x97\xa5\xe6\x9c\xac \xc3\xa9t\xc3\xa9.txt"},
        name_case{"invalid UTF-8", "a\xff\xfe.txt", "a\xef\xbf\xbd\xef\xbf\xbd.txt"},
        name_case{"long, extension kept", std::string(300, 'x') + ".tar.gz",
                  std::string(241, 'x') + ".gz"},
        // 1 + 2 * 150 bytes with no extension: cut to 1 + 2 * 121, not inside a character.
        name_case{"long, cut on a character", "x" + repeat("\xc3\xa9", 150),
                  "x" + repeat("\xc3\xa9", 121)}),
    [](const testing::TestParamInfo<name_case>& info) {
      // GoogleTest accepts only letters, digits and underscores in these names and needs them to
      // be unique, so two labels must not differ in punctuation alone: "dot dot" becomes
      // "dot_dot".
      std::string name;
      // The cast below matters because isalnum is undefined for a negative char.
      for (char c : std::string(info.param.what))
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return name;
    });

}  // namespace
