// Real Fortran runtimes on both sides of tavren: the Fortran program
// pkinterop, built by gfortran and by LLVM Flang, writes the sample file
// (host order, big-endian, or, from gfortran, cut into subrecords of 24
// bytes), the built tavren relabels it under the byte-order variables a job
// would set, and pkinterop reads the output back, checking every label and
// data word and the end of file. Either runtime may be missing from the
// build; its tests then skip, saying why.
#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <utility>
#include <vector>

#include "support/expected_status_line.h"
#include "support/packed_file.h"
#include "support/run_program.h"
#include "support/same_bytes.h"
#include "support/temp_dir.h"

namespace tavren {
namespace {

using testing::file_label;
using testing::file_text;
using testing::host_order;
using testing::Order;
using testing::packed_bytes;
using testing::Pair;
using testing::read_file;
using testing::relabelled;
using testing::run_program;
using testing::RunResult;
using testing::same_bytes;
using testing::write_file;

using Env = std::vector<std::pair<std::string, std::string>>;

// The peers built, or why one is missing (then empty).
#ifdef PKINTEROP_MISSING
constexpr const char* kGfortranMissing = PKINTEROP_MISSING;
constexpr const char* kGfortran = "";
constexpr const char* kGfortranSubrecords = "";
#else
constexpr const char* kGfortranMissing = "";
constexpr const char* kGfortran = PKINTEROP;
constexpr const char* kGfortranSubrecords = PKINTEROP_SUBRECORDS;
#endif
#ifdef PKINTEROP_FLANG_MISSING
constexpr const char* kFlangMissing = PKINTEROP_FLANG_MISSING;
constexpr const char* kFlang = "";
#else
constexpr const char* kFlangMissing = "";
constexpr const char* kFlang = PKINTEROP_FLANG;
#endif

class FortranInterop : public ::testing::Test {
 protected:
  void SetUp() override {
    if (*kGfortranMissing)
      GTEST_SKIP() << "no gfortran peer: " << kGfortranMissing;
  }
};

class FlangInterop : public ::testing::Test {
 protected:
  void SetUp() override {
    if (*kFlangMissing) GTEST_SKIP() << "no Flang peer: " << kFlangMissing;
  }
};

// One runtime writes, the other reads.
class CrossRuntimeInterop : public ::testing::Test {
 protected:
  void SetUp() override {
    if (*kGfortranMissing)
      GTEST_SKIP() << "no gfortran peer: " << kGfortranMissing;
    if (*kFlangMissing) GTEST_SKIP() << "no Flang peer: " << kFlangMissing;
  }
};

// The five pairs pkinterop writes, built here independently of it.
std::vector<Pair> sample_pairs() {
  std::vector<Pair> pairs;
  pairs.push_back({file_label("GRID", 1, "TEMP", -5, 4, 2, 700, 1),
                   {1, -2, 3, -4, 5, -6, 7, 0x0102030405060708}});
  pairs.push_back({file_label("LABL", 2, "NOTE", 0, 0, 0, 0, 1),
                   file_text("AN EIGHTY CHARACTER LABEL RECORD, TEXT ONLY, "
                             "PADDED WITH BLANKS TO TEN WORDS")});
  pairs.push_back({file_label("SPEC", 3, "WAVE", 4294967295, 4, 1, 9, -2),
                   {10, 11, 12, 13, 14, 15, 16}});
  pairs.push_back({file_label("CHAR", 4, "WORD", 2147483647, 3, 1, -1, 0),
                   file_text("ABCDEFGH12345678xyz")});
  Pair big{file_label("GRID", 5, "BIGF", -2147483648, 128, 64, 0, 1), {}};
  for (Word i = 1; i <= 8192; ++i) {
    big.data.push_back(i * 1000003 - 4096 * (i % 7));
  }
  pairs.push_back(big);
  return pairs;
}

std::string convert_of(Order order) {
  return order == Order::big ? "BIG_ENDIAN" : "NATIVE";
}

RunResult fortran(const char* program, const std::string& mode,
                  const std::string& file, Order order,
                  const std::string& name = "") {
  std::vector<std::string> args = {mode, file, convert_of(order)};
  if (!name.empty()) args.push_back(name);
  return run_program(program, args);
}

// The bytes of a Fortran runtime's file are those of the packed-record
// layout: the writer above and the runtime agree byte for byte, and the
// name words read as characters in a big-endian file.
void expect_packed_layout(const char* writer) {
  for (const Order order : {Order::little, Order::big}) {
    SCOPED_TRACE(convert_of(order));
    testing::ScopedTempDir dir;
    ASSERT_EQ(fortran(writer, "write", "f.pk", order).status, 0);
    const std::string bytes = read_file("f.pk");
    EXPECT_TRUE(same_bytes(bytes, packed_bytes(sample_pairs(), order)));
    // Label word 1 of the first pair follows the 4-byte length field.
    EXPECT_EQ(bytes.substr(4, 8),
              order == Order::big ? "GRID    " : "    DIRG");
  }
}

TEST_F(FortranInterop, FortranFilesHaveThePackedLayout) {
  expect_packed_layout(kGfortran);
}

TEST_F(FlangInterop, FlangFilesHaveThePackedLayout) {
  expect_packed_layout(kFlang);
}

TEST_F(FortranInterop, SubrecordWriterSplitsEveryRecord) {
  testing::ScopedTempDir dir;
  ASSERT_EQ(fortran(kGfortranSubrecords, "write", "f.pk", Order::big).status,
            0);
  const std::string bytes = read_file("f.pk");
  // The 64-byte label as 24 + 24 + 16: the sign marks a continuation.
  EXPECT_EQ(bytes.substr(0, 4), testing::length_bytes(-24, Order::big));
  EXPECT_EQ(bytes.substr(4, 8), "GRID    ");
  EXPECT_EQ(bytes.substr(28, 4), testing::length_bytes(24, Order::big));
  EXPECT_NE(bytes.size(), packed_bytes(sample_pairs(), Order::big).size());
}

// One run: writer writes the sample file in order in, tavren relabels it
// under env, and reader checks the output in order out.
struct Relabel {
  const char* what;
  const char* writer;
  Order in;
  Env env;
  Order out;
  const char* reader;
};

void relabel_and_read_back(const Relabel& c) {
  SCOPED_TRACE(c.what);
  testing::ScopedTempDir dir;
  ASSERT_EQ(fortran(c.writer, "write", "in.pk", c.in).status, 0);
  const std::string in = read_file("in.pk");
  write_file("card", "           NEWN\n");
  const RunResult r =
      run_program(TAVREN_BINARY, {"in.pk", "out.pk", "card"}, c.env, "tavren");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out,
            "0** tavren(in.pk,out.pk,input=card)\n"
            "      5 LABELS CHANGED TO NEW NAME  NEWN\n" +
                testing::expected_status_line("TAVREN", 0));
  // A copy into the other byte order says so in one line, with the
  // setting that made it.
  auto endian = [](Order o) {
    return o == Order::big ? std::string("big-endian") : "little-endian";
  };
  if (c.in == c.out) {
    EXPECT_EQ(r.err, "");
  } else {
    EXPECT_TRUE(r.err.starts_with("tavren: the copy is " + endian(c.out) +
                                  "; the input was " + endian(c.in) + " ("))
        << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
  // tavren writes whole records; the subrecords are joined on the way.
  EXPECT_TRUE(
      same_bytes(read_file("out.pk"),
                 packed_bytes(relabelled(sample_pairs(), "NEWN"), c.out)));
  EXPECT_TRUE(read_file("in.pk") == in);
  const RunResult back = fortran(c.reader, "check", "out.pk", c.out, "NEWN");
  EXPECT_EQ(back.status, 0) << back.out << back.err;
}

// gfortran writes, tavren relabels, gfortran reads: every combination of
// the orders on the two sides, chosen by each way a job can choose them.
TEST_F(FortranInterop, RelabelledFilesReadBackInFortran) {
  const Relabel cases[] = {
      {"host order throughout",
       kGfortran,
       host_order(),
       {},
       host_order(),
       kGfortran},
      {"big-endian throughout",
       kGfortran,
       Order::big,
       {{"F_UFMTENDIAN", "big"}},
       Order::big,
       kGfortran},
      {"big-endian in, host order out",
       kGfortran,
       Order::big,
       {{"FORT_CONVERT1", "BIG_ENDIAN"}},
       host_order(),
       kGfortran},
      {"host order in, big-endian out",
       kGfortran,
       host_order(),
       {{"FORT_CONVERT2", "big_endian"}},
       Order::big,
       kGfortran},
      {"little in, big out by the list",
       kGfortran,
       Order::little,
       {{"F_UFMTENDIAN", "big;little:1"}},
       Order::big,
       kGfortran},
      {"subrecords in host order",
       kGfortranSubrecords,
       host_order(),
       {},
       host_order(),
       kGfortran},
      {"big-endian subrecords",
       kGfortranSubrecords,
       Order::big,
       {{"F_UFMTENDIAN", "big"}},
       Order::big,
       kGfortran},
  };
  for (const auto& c : cases) relabel_and_read_back(c);
}

// The same round trip through Flang's runtime. Flang takes its byte order
// from CONVERT= in OPEN (over its own FORT_CONVERT variable); tavren takes
// its own from the job's variables, and a plain FORT_CONVERT set for Flang
// programs is not one of them.
TEST_F(FlangInterop, RelabelledFilesReadBackInFlang) {
  const Relabel cases[] = {
      {"host order throughout", kFlang, host_order(), {}, host_order(), kFlang},
      {"big-endian throughout",
       kFlang,
       Order::big,
       {{"F_UFMTENDIAN", "big"}},
       Order::big,
       kFlang},
      {"big-endian throughout by the extension",
       kFlang,
       Order::big,
       {{"FORT_CONVERT.pk", "BIG_ENDIAN"}},
       Order::big,
       kFlang},
      {"big-endian in, host order out",
       kFlang,
       Order::big,
       {{"FORT_CONVERT1", "BIG_ENDIAN"}},
       host_order(),
       kFlang},
      {"host order in, big-endian out",
       kFlang,
       host_order(),
       {{"F_UFMTENDIAN", "big;little:1"}},
       Order::big,
       kFlang},
      {"Flang's FORT_CONVERT is not tavren's",
       kFlang,
       host_order(),
       {{"FORT_CONVERT", "BIG_ENDIAN"}},
       host_order(),
       kFlang},
  };
  for (const auto& c : cases) relabel_and_read_back(c);
}

// A job that sets Flang's own FORT_CONVERT for its Fortran programs, which
// then open their files with no CONVERT= at all, and tavren's variables for
// tavren: Flang writes big-endian, tavren keeps the order, Flang reads back.
TEST_F(FlangInterop, JobWideFortConvertAndTavrensOwnVariables) {
  const Env job = {{"FORT_CONVERT", "BIG_ENDIAN"}};
  testing::ScopedTempDir dir;
  ASSERT_EQ(run_program(kFlang, {"write", "in.pk", "RUNTIME"}, job).status, 0);
  ASSERT_TRUE(
      same_bytes(read_file("in.pk"), packed_bytes(sample_pairs(), Order::big)));
  write_file("card", "           NEWN\n");
  Env tavren_env = job;
  tavren_env.emplace_back("F_UFMTENDIAN", "big");
  const RunResult r = run_program(TAVREN_BINARY, {"in.pk", "out.pk", "card"},
                                  tavren_env, "tavren");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(
      same_bytes(read_file("out.pk"),
                 packed_bytes(relabelled(sample_pairs(), "NEWN"), Order::big)));
  const RunResult back =
      run_program(kFlang, {"check", "out.pk", "RUNTIME", "NEWN"}, job);
  EXPECT_EQ(back.status, 0) << back.out << back.err;
}

// Each runtime reads what tavren made of the other's file, in both orders;
// Flang, which reads no subrecords itself, reads gfortran's once tavren has
// joined them.
TEST_F(CrossRuntimeInterop, RelabelledFilesReadBackInTheOtherRuntime) {
  const Relabel cases[] = {
      {"Flang to gfortran, host order",
       kFlang,
       host_order(),
       {},
       host_order(),
       kGfortran},
      {"Flang to gfortran, big-endian",
       kFlang,
       Order::big,
       {{"F_UFMTENDIAN", "big"}},
       Order::big,
       kGfortran},
      {"Flang big-endian to gfortran host order",
       kFlang,
       Order::big,
       {{"FORT_CONVERT1", "BIG_ENDIAN"}},
       host_order(),
       kGfortran},
      {"gfortran to Flang, host order",
       kGfortran,
       host_order(),
       {},
       host_order(),
       kFlang},
      {"gfortran to Flang, big-endian",
       kGfortran,
       Order::big,
       {{"FORT_CONVERT_pk", "BIG_ENDIAN"}},
       Order::big,
       kFlang},
      {"gfortran subrecords to Flang, big-endian",
       kGfortranSubrecords,
       Order::big,
       {{"F_UFMTENDIAN", "big"}},
       Order::big,
       kFlang},
  };
  for (const auto& c : cases) relabel_and_read_back(c);
}

// The checker is not blind: each wrong file fails it where it is wrong.
void expect_checker_refuses(const char* checker) {
  const auto good = relabelled(sample_pairs(), "NEWN");
  auto short_by_one = good;
  short_by_one.pop_back();
  auto one_too_many = good;
  one_too_many.push_back(good.front());
  const Order other = host_order() == Order::big ? Order::little : Order::big;
  const struct {
    const char* what;
    std::string bytes;
    const char* complaint;
  } cases[] = {
      {"the old names", packed_bytes(sample_pairs(), host_order()),
       "pair 1: label word differs 3"},
      {"one pair short", packed_bytes(short_by_one, host_order()),
       "pair 5: label record unreadable"},
      {"one pair too many", packed_bytes(one_too_many, host_order()),
       "pair 6: no end of file"},
      // A swapped length field reads as 1 GiB: gfortran reads the label's
      // first words from it, Flang's runtime refuses the record.
      {"the other byte order", packed_bytes(good, other), "pair 1: label"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::ScopedTempDir dir;
    write_file("f.pk", c.bytes);
    const RunResult r = fortran(checker, "check", "f.pk", host_order(), "NEWN");
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_TRUE(r.out.starts_with(c.complaint)) << r.out << r.err;
  }
  // And the good file passes, so the refusals above are the checker's.
  testing::ScopedTempDir dir;
  write_file("f.pk", packed_bytes(good, host_order()));
  EXPECT_EQ(fortran(checker, "check", "f.pk", host_order(), "NEWN").status, 0);
}

TEST_F(FortranInterop, CheckerRefusesAWrongFile) {
  expect_checker_refuses(kGfortran);
}

TEST_F(FlangInterop, CheckerRefusesAWrongFile) {
  expect_checker_refuses(kFlang);
}

}  // namespace
}  // namespace tavren
