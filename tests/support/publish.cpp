#include "support/publish.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/files.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace ombrax {

std::string pattern(size_t size, unsigned seed) {
  std::string s(size, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (char& c : s) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  return s;
}

void publish_folder(const DevServer& server, const fs::path& src, const std::string& version, bool blobs) {
  const std::string cmd = "'" + kPublisher.string() + "' release '" + src.string() + "' '" +
                          server.publish_root().string() + "' --game duskmarch --version " + version + " --key '" +
                          kGamePrivateKey.string() + "'" + (blobs ? " --blobs" : "") + " >/dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

void publish_release(const DevServer& server, const std::string& version, const Files& files, bool blobs) {
  TempDir src;
  std::map<std::string, fs::path> first_of;
  for (const auto& [p, content] : files) {
    const fs::path dest = src.path() / p;
    auto [it, fresh] = first_of.emplace(content, dest);
    if (fresh) {
      write_file(dest, content);
    } else {
      fs::create_directories(dest.parent_path());
      fs::create_hard_link(it->second, dest);
    }
  }
  publish_folder(server, src.path(), version, blobs);
}

}  // namespace ombrax
