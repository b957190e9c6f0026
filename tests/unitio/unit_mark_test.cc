// The unit layer in real use: output cut back to whole record pairs after
// a lost write, and the marks it is cut back to.
#include <errno.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fault_io.h"
#include "support/temp_dir.h"
#include "unit_fixture.h"
#include "unit_real_use.h"
#include "unitio/unitio.h"
#include "unitio/unitio_test_helper.h"

namespace tavren {
namespace {

using testing::Endian;
using testing::read_file;
using testing::record;
using testing::words_from;
using testing::write_file;

class UnitMarkTest : public testing::UnitTest {};

// A group as the copier writes it: a label of 8 words, then a data record.
std::vector<Word> label_of(std::size_t g) {
  return words_from(static_cast<Word>(1000 * (g + 1)), 8);
}
std::vector<Word> data_of(std::size_t g, Word n) {
  return words_from(static_cast<Word>(1000000 * (g + 1)), n);
}

struct GroupRun {
  int error = 0;               // of the first call that failed; 0 when none did
  bool by_flush = false;       // the final flush met it
  std::size_t written_ok = 0;  // groups whose two writes succeeded
  std::string before_cut;      // the file just after the failure
};

// Writes the groups on unit 3, marking after each and flushing at the end,
// and stops at the first failure, as the copier does. After every step the
// groups that unit_marks_written claims must be in the file already.
// prefix[k] is the whole expected file after k groups.
GroupRun write_groups(const std::vector<Word>& sizes, const std::string& file,
                      const std::vector<std::string>& prefix) {
  GroupRun run;
  auto check_claim = [&] {
    const Word claimed = unit_marks_written(3);
    ASSERT_GE(claimed, 0);
    ASSERT_LE(static_cast<std::size_t>(claimed), run.written_ok);
    const std::string now = read_file(file);
    EXPECT_EQ(now.compare(0, prefix[claimed].size(), prefix[claimed]), 0)
        << "marks_written " << claimed << " claims more than the file holds";
  };
  for (std::size_t g = 0; g < sizes.size(); ++g) {
    const std::vector<Word> label = label_of(g);
    const std::vector<Word> data = data_of(g, sizes[g]);
    if ((run.error = unit_write_record(3, label.data(), 8)) != 0) break;
    check_claim();
    if ((run.error = unit_write_record(3, data.data(), sizes[g])) != 0) break;
    unit_mark(3);
    ++run.written_ok;
    check_claim();
  }
  if (run.error == 0) {
    run.error = unit_flush(3);
    run.by_flush = run.error != 0;
  }
  check_claim();
  run.before_cut = read_file(file);
  return run;
}

// After a write lost at any point of the output, with any of the errors a
// full or failing disk gives, cutting back leaves exactly the groups that
// unit_marks_written counts, never a part of one; without a failure every
// group is counted once it is flushed.
TEST_F(UnitMarkTest, CutBackLeavesExactlyTheCountedGroups) {
  const struct {
    const char* what;
    std::size_t buffer;
    bool big_endian;          // swapped words all go through the buffer
    std::size_t max_write;    // 0: whole writes; else writes come back short
    bool append;              // after two groups of an earlier run
    std::vector<Word> sizes;  // data words of each group
  } cases[] = {
      // 40 words are more than the buffer holds; 2100 and 5000 go straight
      // to the file as blocks of the buffer's size and more; 31 fill the buffer
      // to the
      // byte.
      {"small buffer", 256, false, 0, false, {0, 3, 40, 1, 2100, 31, 5000, 2}},
      {"small buffer, short writes",
       256,
       false,
       100,
       false,
       {0, 3, 40, 1, 100, 31, 60}},
      {"small buffer, swapped",
       256,
       true,
       0,
       false,
       {0, 3, 40, 1, 100, 31, 60}},
      {"default buffer, blocks of 64 KiB and around it",
       1 << 20,
       false,
       0,
       false,
       {3, 8192, 40, 8191, 20000, 0}},
      {"appending", 256, false, 0, true, {3, 40, 2100, 1}},
  };
  const int errors[] = {ENOSPC, EFBIG, EIO};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Endian order = c.big_endian ? Endian::big : Endian::little;
    const std::string earlier =
        c.append ? record(label_of(90), order) + record(data_of(90, 5), order) +
                       record(label_of(91), order) + record({}, order)
                 : std::string();
    std::vector<std::string> prefix = {earlier};
    for (std::size_t g = 0; g < c.sizes.size(); ++g) {
      prefix.push_back(prefix.back() + record(label_of(g), order) +
                       record(data_of(g, c.sizes[g]), order));
    }
    const std::size_t groups = c.sizes.size();

    // Opens unit 3 as the case asks, under plan; returns the run.
    auto run_with = [&](const testing::FaultPlan& plan, long* writes) {
      UnitioTestPeer::reset();
      UnitioTestPeer::set_buffer_bytes(c.buffer);
      testing::ScopedEnv env(
          {{"FORT_CONVERT3", c.big_endian ? "big_endian" : "native"}});
      write_file("out.pk", earlier);
      EXPECT_EQ(unit_open(3, "out.pk", Form::unformatted,
                          c.append ? OpenStatus::append : OpenStatus::unknown),
                0);
      testing::ScopedFaultIo faults(plan);
      GroupRun run = write_groups(c.sizes, "out.pk", prefix);
      if (writes) *writes = faults.counts().writes;
      return run;
    };

    testing::FaultPlan clean_plan;
    clean_plan.max_write = c.max_write;
    long clean_writes = 0;
    const GroupRun clean = run_with(clean_plan, &clean_writes);
    ASSERT_EQ(clean.error, 0);
    EXPECT_EQ(unit_marks_written(3), static_cast<Word>(groups));
    EXPECT_EQ(unit_records_written(3), static_cast<Word>(2 * groups));
    ASSERT_EQ(unit_close(3), 0);
    ASSERT_TRUE(read_file("out.pk") == prefix[groups]) << "clean run";
    ASSERT_GT(clean_writes, 0);

    for (long n = 1; n <= clean_writes; ++n) {
      for (const int err : errors) {
        SCOPED_TRACE("write call " + std::to_string(n) + " fails with " +
                     std::to_string(err));
        testing::FaultPlan plan = clean_plan;
        plan.error = err;
        plan.fail_write = n;
        const GroupRun run = run_with(plan, nullptr);
        ASSERT_EQ(run.error, err);
        // The last write of a run goes out with the final flush.
        EXPECT_EQ(run.by_flush, n == clean_writes);
        EXPECT_EQ(unit_last_error(3), err);
        // What reached the file is the start of the clean output.
        ASSERT_LE(run.before_cut.size(), prefix[groups].size());
        ASSERT_TRUE(prefix[groups].compare(0, run.before_cut.size(),
                                           run.before_cut) == 0);
        std::size_t whole = 0;  // groups wholly in the file
        while (whole < groups &&
               prefix[whole + 1].size() <= run.before_cut.size()) {
          ++whole;
        }

        EXPECT_EQ(unit_cut_to_mark(3), 0);
        const Word kept = unit_marks_written(3);
        ASSERT_GE(kept, 0);
        // Every group whole in the file is kept, also where a write that
        // failed had got part of its bytes out.
        EXPECT_EQ(static_cast<std::size_t>(kept), whole);
        EXPECT_TRUE(read_file("out.pk") == prefix[kept])
            << "file of " << read_file("out.pk").size() << " bytes, " << kept
            << " groups of " << prefix[kept].size() << " bytes";
        // The loss is still reported when the unit is closed.
        EXPECT_EQ(unit_close(3), err);
        EXPECT_TRUE(read_file("out.pk") == prefix[kept]);
      }
    }
  }
}

// A rewind starts the marks afresh: the count and the place a cut goes
// back to are those of the new output.
TEST_F(UnitMarkTest, RewindStartsTheMarksAfresh) {
  UnitioTestPeer::set_buffer_bytes(256);
  ASSERT_EQ(unit_open(3, "out.pk", Form::unformatted), 0);
  auto group = [](std::size_t g) {
    const std::vector<Word> label = label_of(g);
    const std::vector<Word> data = data_of(g, 4);
    EXPECT_EQ(unit_write_record(3, label.data(), 8), 0);
    EXPECT_EQ(unit_write_record(3, data.data(), 4), 0);
    unit_mark(3);
  };
  for (std::size_t g = 0; g < 3; ++g) group(g);
  ASSERT_EQ(unit_flush(3), 0);
  EXPECT_EQ(unit_marks_written(3), 3);
  // A group that went out before its mark counts at the mark.
  const std::vector<Word> label = label_of(3);
  ASSERT_EQ(unit_write_record(3, label.data(), 8), 0);
  ASSERT_EQ(unit_write_record(3, nullptr, 0), 0);
  ASSERT_EQ(unit_flush(3), 0);
  unit_mark(3);
  EXPECT_EQ(unit_marks_written(3), 4);

  ASSERT_EQ(unit_rewind(3), 0);
  EXPECT_EQ(unit_marks_written(3), 0);
  group(5);
  ASSERT_EQ(unit_flush(3), 0);
  EXPECT_EQ(unit_marks_written(3), 1);
  group(6);
  {
    testing::FaultPlan plan;
    plan.error = ENOSPC;
    plan.fail_write = 1;
    testing::ScopedFaultIo faults(plan);
    EXPECT_EQ(unit_flush(3), ENOSPC);
  }
  EXPECT_EQ(unit_marks_written(3), 1);
  ASSERT_EQ(unit_cut_to_mark(3), 0);
  EXPECT_EQ(unit_marks_written(3), 1);
  EXPECT_EQ(unit_close(3), ENOSPC);
  EXPECT_TRUE(read_file("out.pk") == record(label_of(5), Endian::little) +
                                         record(data_of(5, 4), Endian::little));
}

}  // namespace
}  // namespace tavren
