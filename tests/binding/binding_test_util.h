// Shared by the binding tests: the process arguments, a call of jclpnt on a
// unit list, a fixture that keeps the binding records of one test from the
// next, and a fresh directory and unit table for each case.
#ifndef TAVREN_TESTS_BINDING_BINDING_TEST_UTIL_H_
#define TAVREN_TESTS_BINDING_BINDING_TEST_UTIL_H_

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "binding/binding.h"
#include "machine/machine.h"
#include "support/expected_status_line.h"
#include "support/temp_dir.h"
#include "unitio/unitio.h"
#include "unitio/unitio_test_helper.h"

namespace tavren::testing {

inline const std::vector<Word> kTavrenUnits = {1, 2, 5, 6};

// Makes the process arguments program, args... as unit_init sees them.
inline void set_command_line(const std::vector<std::string>& args,
                             const std::string& program = "tavren") {
  std::vector<std::string> words = {program};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  unit_init(static_cast<int>(words.size()), argv.data());
}

// Calls jclpnt on the list and returns the NF it hands back.
inline Word bind(const std::vector<Word>& units) {
  Word NF = static_cast<Word>(units.size());
  jclpnt(NF, units.data());
  return NF;
}

// The stored argument I without its trailing blanks.
inline std::string stored(Word I) {
  return std::string(text_view(jclpnta.ARG[I - 1]));
}

// A card line as the capture writes it: 80 columns and a newline.
inline std::string card(const std::string& text) {
  std::string line = text.substr(0, 80);
  line.resize(80, ' ');
  return line + "\n";
}

inline std::string status(Word code) {
  return testing::expected_status_line("JCLPNT", code);
}

// Every record jclpnt writes, snapshot in SetUp and restored in TearDown,
// so the tests of one process do not see each other's tables or switches.
class BindingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_u_ = jclpntu;
    saved_c_ = jclpntc;
    saved_a_ = jclpnta;
    saved_r_ = jclpntr;
    saved_d_ = jclpntd;
    saved_p_ = jclpntp;
    saved_m_ = machtyp;
    UnitioTestPeer::reset();
  }
  void TearDown() override {
    UnitioTestPeer::reset();
    jclpntu = saved_u_;
    jclpntc = saved_c_;
    jclpnta = saved_a_;
    jclpntr = saved_r_;
    jclpntd = saved_d_;
    jclpntp = saved_p_;
    machtyp = saved_m_;
  }

 private:
  Jclpntu saved_u_;
  Jclpntc saved_c_;
  Jclpnta saved_a_;
  Jclpntr saved_r_;
  Jclpntd saved_d_;
  Jclpntp saved_p_;
  Machtyp saved_m_;
};

// One case: a fresh directory to work in, the unit table at its start, and
// unit 6 on "printed.txt" in place of standard output, so that what jclpnt
// prints there can be read back. unit_close_all() before reading a file
// writes out what the units hold.
class FreshRun {
 public:
  FreshRun() {
    UnitioTestPeer::reset();
    unit_must(unit_open(6, "printed.txt", Form::formatted), "open", 6);
  }
  ~FreshRun() { UnitioTestPeer::reset(); }
  FreshRun(const FreshRun&) = delete;
  FreshRun& operator=(const FreshRun&) = delete;

  // Flushes every unit and returns the content of the file.
  std::string read(const std::string& name) {
    unit_close_all();
    return read_file(name);
  }

 private:
  ScopedTempDir dir_;
};

}  // namespace tavren::testing

#endif  // TAVREN_TESTS_BINDING_BINDING_TEST_UTIL_H_
