// A fresh temporary directory that the test works in: the program opens its
// files, the card deck included, relative to the current directory.
#ifndef TAVREN_TESTS_SUPPORT_TEMP_DIR_H_
#define TAVREN_TESTS_SUPPORT_TEMP_DIR_H_

#include <string>

namespace tavren::testing {

class ScopedTempDir {
 public:
  // Makes the directory and enters it.
  ScopedTempDir();
  // Goes back to the previous directory and removes this one with all it
  // holds.
  ~ScopedTempDir();
  ScopedTempDir(const ScopedTempDir&) = delete;
  ScopedTempDir& operator=(const ScopedTempDir&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::string previous_;
};

// Whole-file helpers for fixtures and checks.
std::string read_file(const std::string& name);
void write_file(const std::string& name, const std::string& bytes);
bool file_exists(const std::string& name);

}  // namespace tavren::testing

#endif  // TAVREN_TESTS_SUPPORT_TEMP_DIR_H_
