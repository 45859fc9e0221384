// Whole-file reads and writes for tests.
#pragma once

#include <filesystem>
#include <string>

namespace ombrax {

// The file's bytes; empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);

// Replaces the file with `bytes`, creating missing folders above it.
void write_file(const std::filesystem::path& path, const std::string& bytes);

}  // namespace ombrax
