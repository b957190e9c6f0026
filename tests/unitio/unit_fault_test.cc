#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/fault_io.h"
#include "support/temp_dir.h"
#include "unit_fixture.h"
#include "unitio/unitio.h"
#include "unitio/unitio_test_helper.h"

namespace tavren {
namespace {

using testing::Endian;
using testing::read_file;
using testing::record;

std::vector<Word> counting(Word n) {
  std::vector<Word> w;
  for (Word i = 1; i <= n; ++i) w.push_back(i);
  return w;
}

class UnitFaultTest : public testing::UnitTest {};

// A lost write is reported by the call that met it and again when the unit
// is closed, so a writer that ignored it cannot end the run as a success.
TEST_F(UnitFaultTest, LostWriteIsReportedAndKeptUntilClose) {
  const struct {
    const char* what;
    std::size_t buffer;
    bool fail_by_fd;
    int write_result;  // of the record write
    int flush_result;
  } cases[] = {
      {"record larger than the buffer", 64, false, ENOSPC, 0},
      {"buffered record, failing flush", 1 << 20, false, 0, ENOSPC},
      {"every write to the unit's file", 1 << 20, true, 0, ENOSPC},
  };
  const std::vector<Word> w = counting(16);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    UnitioTestPeer::reset();
    UnitioTestPeer::set_buffer_bytes(c.buffer);
    ASSERT_EQ(unit_open(3, "f.pk", Form::unformatted), 0);
    testing::FaultPlan plan;
    plan.error = ENOSPC;
    if (c.fail_by_fd) {
      plan.fail_writes_to_fd = UnitioTestPeer::descriptor(3);
    } else {
      plan.fail_write = 1;
    }
    testing::ScopedFaultIo faults(plan);
    EXPECT_EQ(unit_write_record(3, w.data(), 16), c.write_result);
    EXPECT_EQ(unit_flush(3), c.flush_result);
    EXPECT_EQ(unit_last_error(3), ENOSPC);
    EXPECT_EQ(unit_close(3), ENOSPC);
    EXPECT_FALSE(unit_connected(3));
  }
}

TEST_F(UnitFaultTest, ShortWritesAreCompleted) {
  const struct {
    const char* what;
    testing::FaultPlan plan;
  } cases[] = {
      {"one short write",
       [] {
         testing::FaultPlan p;
         p.short_write = 1;
         p.short_bytes = 5;
         return p;
       }()},
      {"every write 3 bytes",
       [] {
         testing::FaultPlan p;
         p.max_write = 3;
         return p;
       }()},
  };
  const std::vector<Word> w = counting(20);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    UnitioTestPeer::reset();
    UnitioTestPeer::set_buffer_bytes(64);
    testing::ScopedFaultIo faults(c.plan);
    ASSERT_EQ(unit_open(3, "f.pk", Form::unformatted), 0);
    ASSERT_EQ(unit_write_record(3, w.data(), 2), 0);
    ASSERT_EQ(unit_write_record(3, w.data(), 20), 0);
    ASSERT_EQ(unit_close(3), 0);
    EXPECT_EQ(read_file("f.pk"),
              record({1, 2}, Endian::little) + record(w, Endian::little));
  }
}

// Large records move by readv and writev, straight between the file and the
// words. Those calls are cut short and fail like the plain ones.
TEST_F(UnitFaultTest, DirectTransfersMeetShortAndFailingCalls) {
  const std::vector<Word> big = counting(3000);  // above the direct size
  const std::string file = record({7}, Endian::little) +
                           record(big, Endian::little) +
                           record({8}, Endian::little);
  const struct {
    const char* what;
    testing::FaultPlan plan;
    int write_error;  // of the large record's write
    int read_error;   // of its read
  } cases[] = {
      {"short calls are completed",
       [] {
         testing::FaultPlan p;
         p.max_read = 1000;
         p.max_write = 1000;
         return p;
       }(),
       0, 0},
      {"one short write, one short read",
       [] {
         testing::FaultPlan p;
         p.short_write = 1;
         p.short_bytes = 5;
         p.max_read = 4099;
         return p;
       }(),
       0, 0},
      {"the gather write and the scatter read fail",
       [] {
         testing::FaultPlan p;
         p.error = ENOSPC;
         p.fail_write = 1;
         p.fail_read = 2;
         return p;
       }(),
       ENOSPC, ENOSPC},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    UnitioTestPeer::reset();
    // A block boundary inside the large record, so that its bytes up to
    // there go out in the gather write.
    UnitioTestPeer::set_write_block_bytes(4096);
    ASSERT_EQ(unit_open(3, "out.pk", Form::unformatted), 0);
    testing::write_file("in.pk", file);
    ASSERT_EQ(unit_open(4, "in.pk", Form::unformatted), 0);
    UnitioTestPeer::set_buffer_bytes(4096);
    ASSERT_EQ(unit_open(4, "in.pk", Form::unformatted), 0);
    testing::ScopedFaultIo faults(c.plan);

    const Word one = 7;
    ASSERT_EQ(unit_write_record(3, &one, 1), 0);
    EXPECT_EQ(unit_write_record(3, big.data(), 3000), c.write_error);
    if (c.write_error == 0) {
      const Word eight = 8;
      ASSERT_EQ(unit_write_record(3, &eight, 1), 0);
      EXPECT_EQ(unit_close(3), 0);
      EXPECT_TRUE(read_file("out.pk") == file);
    } else {
      // Neither record reached the file, and the close says so again.
      EXPECT_EQ(unit_records_written(3), 0);
      EXPECT_EQ(unit_close(3), c.write_error);
    }

    Word w = 0;
    ASSERT_EQ(unit_read_record(4, &w, 1), Outcome::done);
    std::vector<Word> back(3000, 0);
    const Outcome got = unit_read_record(4, back.data(), 3000);
    if (c.read_error == 0) {
      ASSERT_EQ(got, Outcome::done);
      EXPECT_TRUE(back == big);
      ASSERT_EQ(unit_read_record(4, &w, 1), Outcome::done);
      EXPECT_EQ(w, 8);
    } else {
      EXPECT_EQ(got, Outcome::error);
      EXPECT_EQ(unit_last_error(4), c.read_error);
      EXPECT_EQ(unit_failed_record(4).record, 2);
      EXPECT_EQ(unit_failed_record(4).offset, 16);
    }
    EXPECT_EQ(unit_close(4), 0);
  }
}

TEST_F(UnitFaultTest, ReadFailureIsReportedWithItsPlace) {
  testing::write_file(
      "f.pk", record({1}, Endian::little) + record({2}, Endian::little));
  // The first record fills the buffer; the second needs a new read.
  UnitioTestPeer::set_buffer_bytes(16);
  ASSERT_EQ(unit_open(3, "f.pk", Form::unformatted), 0);
  Word w = 0;
  ASSERT_EQ(unit_read_record(3, &w, 1), Outcome::done);
  {
    testing::FaultPlan plan;
    plan.fail_read = 1;
    testing::ScopedFaultIo faults(plan);
    EXPECT_EQ(unit_read_record(3, &w, 1), Outcome::error);
    EXPECT_EQ(unit_last_error(3), EIO);
    EXPECT_EQ(unit_failed_record(3).record, 2);
    EXPECT_EQ(unit_failed_record(3).offset, 16);
  }
  // The fault gone, the unit reads again from its start.
  ASSERT_EQ(unit_rewind(3), 0);
  ASSERT_EQ(unit_read_record(3, &w, 1), Outcome::done);
  ASSERT_EQ(unit_read_record(3, &w, 1), Outcome::done);
  EXPECT_EQ(w, 2);
}

TEST_F(UnitFaultTest, CloseAllNamesEachFailedUnit) {
  ASSERT_EQ(unit_open(3, "/dev/full", Form::formatted), 0);
  ASSERT_EQ(unit_open(4, "/dev/full", Form::unformatted), 0);
  ASSERT_EQ(unit_open(7, "good.txt", Form::formatted), 0);
  ASSERT_EQ(unit_write_line(3, "lost"), 0);
  const Word w = 1;
  ASSERT_EQ(unit_write_record(4, &w, 1), 0);
  ASSERT_EQ(unit_write_line(7, "kept"), 0);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(unit_close_all(), ENOSPC);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "tavren: close failed on unit 3 (/dev/full): No space left on "
            "device\n"
            "tavren: close failed on unit 4 (/dev/full): No space left on "
            "device\n");
  EXPECT_EQ(read_file("good.txt"), "kept\n");
  for (Word u : {3, 4, 7}) EXPECT_FALSE(unit_connected(u)) << u;
  // The standard streams are flushed, not closed.
  EXPECT_TRUE(unit_connected(6));
  EXPECT_EQ(unit_close_all(), 0);
}

class UnitFatalDeathTest : public testing::UnitTest {};

// Runs failing as a program invoked as argv0 (nullptr: no arguments).
void run_named(const char* argv0, void (*failing)()) {
  char* argv[] = {const_cast<char*>(argv0), nullptr};
  unit_init(argv0 ? 1 : 0, argv);
  failing();
  std::exit(0);
}

TEST_F(UnitFatalDeathTest, NamesOperationUnitFileAndError) {
  testing::write_file("cut.pk", record({1, 2}, Endian::little).substr(0, 9));
  const struct {
    const char* argv0;  // nullptr: no arguments known
    std::string pattern;
    void (*failing)();
  } cases[] = {
      {nullptr,
       "^tavren: open failed on unit 3 \\(nodir/x\\.pk\\): No such file or "
       "directory\n$",
       [] {
         unit_must(unit_open(3, "nodir/x.pk", Form::unformatted), "open", 3);
       }},
      {"/usr/local/bin/relabel",
       "^relabel: open failed on unit 3 \\(nodir/x\\.pk\\): No such file or "
       "directory\n$",
       [] {
         // The unit keeps its old file; the message names the one asked.
         unit_must(unit_open(3, "kept.pk", Form::unformatted), "open", 3);
         unit_must(unit_open(3, "nodir/x.pk", Form::unformatted), "open", 3);
       }},
      {"relabel",
       "^relabel: read failed on unit 3 \\(cut\\.pk\\): file ends inside a "
       "record\n$",
       [] {
         unit_must(unit_open(3, "cut.pk", Form::unformatted), "open", 3);
         Word w[2];
         if (unit_read_record(3, w, 2) == Outcome::error) {
           unit_fatal("read", 3, unit_last_error(3));
         }
       }},
      {"tavren",
       "^tavren: open failed on unit 3 \\(f\\.dat\\): inconsistent OPEN/CLOSE "
       "parameters: FORT_CONVERT3=nonsense names no byte order; use NATIVE, "
       "BIG_ENDIAN or LITTLE_ENDIAN \\(also IBM, CRAY, VAXD, VAXG, FDX, "
       "FGX\\), in any case\n$",
       [] {
         setenv("FORT_CONVERT3", "nonsense", 1);
         unit_must(unit_open(3, "f.dat", Form::unformatted), "open", 3);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EXIT(run_named(c.argv0, c.failing), ::testing::ExitedWithCode(2),
                c.pattern);
  }
}

TEST_F(UnitFatalDeathTest, OutputWrittenBeforeTheFailureIsKept) {
  EXPECT_EXIT(
      {
        unit_must(unit_open(6, "printed.txt", Form::formatted), "open", 6);
        unit_write_line(6, "before the end");
        const Word w = 1;
        unit_must(unit_open(2, "out.pk", Form::unformatted), "open", 2);
        unit_write_record(2, &w, 1);
        unit_must(
            unit_open(1, "missing.pk", Form::unformatted, OpenStatus::old),
            "open", 1);
        std::exit(0);
      },
      ::testing::ExitedWithCode(2), "open failed on unit 1");
  EXPECT_EQ(read_file("printed.txt"), "before the end\n");
  EXPECT_EQ(read_file("out.pk"), record({1}, Endian::little));
}

}  // namespace
}  // namespace tavren

namespace tavren {
namespace {

// After a failed write only the records that reached the file count, so a
// caller can say truthfully how much output is left.
TEST_F(UnitFaultTest, RecordsWrittenCountsOnlyWhatReachedTheFile) {
  const std::vector<Word> w = counting(16);  // 136 bytes a record
  UnitioTestPeer::set_buffer_bytes(1000);    // seven records fit whole
  ASSERT_EQ(unit_open(3, "f.pk", Form::unformatted), 0);
  testing::FaultPlan plan;
  plan.error = ENOSPC;
  plan.fail_write = 2;  // the second buffer that goes out
  testing::ScopedFaultIo faults(plan);
  int first_error = 0;
  for (int i = 0; i < 20 && first_error == 0; ++i) {
    first_error = unit_write_record(3, w.data(), 16);
    EXPECT_LE(unit_records_written(3), i + 1);
  }
  EXPECT_EQ(first_error, ENOSPC);
  // The first buffer held seven whole records; the eighth began in it but
  // ended in the lost one.
  EXPECT_EQ(unit_records_written(3), 7);
  EXPECT_EQ(unit_close(3), ENOSPC);
  EXPECT_EQ(read_file("f.pk").substr(0, 7 * 136), [&] {
    std::string s;
    for (int i = 0; i < 7; ++i) s += record(w, Endian::little);
    return s;
  }());
}

TEST_F(UnitFaultTest, RecordsWrittenAfterFlushAndRewind) {
  const std::vector<Word> w = counting(2);
  ASSERT_EQ(unit_open(3, "f.pk", Form::unformatted), 0);
  ASSERT_EQ(unit_write_record(3, w.data(), 2), 0);
  ASSERT_EQ(unit_write_record(3, w.data(), 2), 0);
  EXPECT_EQ(unit_records_written(3), 0);  // still in the buffer
  ASSERT_EQ(unit_flush(3), 0);
  EXPECT_EQ(unit_records_written(3), 2);
  ASSERT_EQ(unit_rewind(3), 0);
  EXPECT_EQ(unit_records_written(3), 0);
  EXPECT_EQ(unit_records_written(4), 0);  // never connected
}

// One file, one unit: a second unit on the same file, under any name or
// through an implicit connection, is refused and the first is kept.
TEST_F(UnitFaultTest, AFileIsConnectedToOneUnitOnly) {
  testing::write_file("in.pk", record(counting(3), Endian::little));
  ASSERT_EQ(unit_open(1, "in.pk", Form::unformatted), 0);
  EXPECT_EQ(unit_open(2, "./in.pk", Form::unformatted), kErrAlreadyConnected);
  EXPECT_FALSE(unit_connected(2));
  {
    testing::ScopedEnv env({{"FORT2", "in.pk"}});
    const std::vector<Word> w = counting(1);
    EXPECT_EQ(unit_write_record(2, w.data(), 1), kErrAlreadyConnected);
  }
  // The same unit may be opened on its own file again.
  EXPECT_EQ(unit_open(1, "in.pk", Form::unformatted), 0);
  Word got[3] = {};
  EXPECT_EQ(unit_read_record(1, got, 3), Outcome::done);
  EXPECT_EQ(got[2], 3);
  // Once the first unit lets go, another may take the file.
  ASSERT_EQ(unit_close(1), 0);
  EXPECT_EQ(unit_open(2, "in.pk", Form::unformatted), 0);
}

}  // namespace
}  // namespace tavren
