/*
 * Gives a test its own working directory and reads and writes whole files. The current directory
 * belongs to the whole process, so relative names in any thread follow a ScopedTempDir while it
 * lives.
 */
#include "support/temp_dir.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace tavren::testing {

ScopedTempDir::ScopedTempDir() {
  previous_ = std::filesystem::current_path().string();
  std::string tmpl =
      (std::filesystem::temp_directory_path() / "tavren-test-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) {
    throw std::runtime_error("mkdtemp failed");
  }
  path_ = tmpl;
  std::filesystem::current_path(path_);
}

ScopedTempDir::~ScopedTempDir() {
  // Errors are swallowed, as a destructor must not throw. Leaving comes first, so the process does
  // not stand in a removed directory.
  std::error_code ec;
  std::filesystem::current_path(previous_, ec);
  std::filesystem::remove_all(path_, ec);
}

std::string read_file(const std::string& name) {
  // A file that cannot be opened reads as an empty string.
  std::ifstream in(name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in),
                     std::istreambuf_iterator<char>());
}

void write_file(const std::string& name, const std::string& bytes) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool file_exists(const std::string& name) {
  return std::filesystem::exists(name);
}

}  // namespace tavren::testing
