#include "shell/platform/render_node.hh"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

TEST(RenderNode, OnlyARenderNodeCounts) {
  struct node_case {
    const char* what;
    std::vector<const char*> entries;  // files in the folder
    bool folder = true;
    bool expected = false;
  };
  const node_case cases[] = {
      {"no folder", {}, false, false},
      {"an empty folder", {}, true, false},
      {"a display node only", {"card0", "by-path"}, true, false},
      {"a render node", {"card0", "renderD128"}, true, true},
      {"a second GPU's render node", {"card1", "renderD129"}, true, true},
  };
  for (const node_case& c : cases) {
    char pattern[] = "/tmp/movra-dri-XXXXXX";
    const fs::path root = mkdtemp(pattern);
    const fs::path dri = root / "dri";
    if (c.folder) fs::create_directory(dri);
    for (const char* name : c.entries) std::ofstream(dri / name) << "";
    EXPECT_EQ(shell::platform::has_render_node(dri.c_str()), c.expected) << c.what;
    fs::remove_all(root);
  }
}

}  // namespace
