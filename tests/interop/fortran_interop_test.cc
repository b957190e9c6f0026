// A real Fortran runtime on both sides of tavren: the Fortran program
// pkinterop writes the sample file (host order, big-endian, or cut into
// subrecords of 24 bytes), the built tavren relabels it under the byte-order
// variables a job would set, and pkinterop reads the output back, checking
// every label and data word and the end of file.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support/expected_status_line.h"
#include "support/packed_file.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace tavren {
namespace {

using testing::file_label;
using testing::file_text;
using testing::host_order;
using testing::Order;
using testing::packed_bytes;
using testing::relabelled;
using testing::Pair;
using testing::read_file;
using testing::run_program;
using testing::RunResult;
using testing::write_file;

using Env = std::vector<std::pair<std::string, std::string>>;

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

// Where two files first differ, so that a failure does not dump 70 KB.
std::string difference(const std::string& got, const std::string& want) {
  std::size_t at = 0;
  while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
  if (at == got.size() && at == want.size()) return "same";
  return "first difference at byte " + std::to_string(at) + " of " +
         std::to_string(got.size()) + " (expected " +
         std::to_string(want.size()) + ")";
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

// The bytes of the Fortran runtime's file are those of the packed-record
// layout: the writer above and gfortran agree byte for byte, and the name
// words read as characters in a big-endian file.
TEST(FortranInterop, FortranFilesHaveThePackedLayout) {
  for (const Order order : {Order::little, Order::big}) {
    SCOPED_TRACE(convert_of(order));
    testing::ScopedTempDir dir;
    ASSERT_EQ(fortran(PKINTEROP, "write", "f.pk", order).status, 0);
    const std::string bytes = read_file("f.pk");
    EXPECT_EQ(difference(bytes, packed_bytes(sample_pairs(), order)), "same");
    // Label word 1 of the first pair follows the 4-byte length field.
    EXPECT_EQ(bytes.substr(4, 8),
              order == Order::big ? "GRID    " : "    DIRG");
  }
}

TEST(FortranInterop, SubrecordWriterSplitsEveryRecord) {
  testing::ScopedTempDir dir;
  ASSERT_EQ(fortran(PKINTEROP_SUBRECORDS, "write", "f.pk", Order::big).status,
            0);
  const std::string bytes = read_file("f.pk");
  // The 64-byte label as 24 + 24 + 16: the sign marks a continuation.
  EXPECT_EQ(bytes.substr(0, 4), testing::length_bytes(-24, Order::big));
  EXPECT_EQ(bytes.substr(4, 8), "GRID    ");
  EXPECT_EQ(bytes.substr(28, 4), testing::length_bytes(24, Order::big));
  EXPECT_NE(bytes.size(), packed_bytes(sample_pairs(), Order::big).size());
}

// Fortran writes, tavren relabels, Fortran reads: every combination of the
// orders on the two sides, chosen by each way a job can choose them.
TEST(FortranInterop, RelabelledFilesReadBackInFortran) {
  const struct {
    const char* what;
    const char* writer;
    Order in;
    Env env;
    Order out;
  } cases[] = {
      {"host order throughout", PKINTEROP, host_order(), {}, host_order()},
      {"big-endian throughout",
       PKINTEROP,
       Order::big,
       {{"F_UFMTENDIAN", "big"}},
       Order::big},
      {"big-endian in, host order out",
       PKINTEROP,
       Order::big,
       {{"FORT_CONVERT1", "BIG_ENDIAN"}},
       host_order()},
      {"host order in, big-endian out",
       PKINTEROP,
       host_order(),
       {{"FORT_CONVERT2", "big_endian"}},
       Order::big},
      {"little in, big out by the list",
       PKINTEROP,
       Order::little,
       {{"F_UFMTENDIAN", "big;little:1"}},
       Order::big},
      {"subrecords in host order",
       PKINTEROP_SUBRECORDS,
       host_order(),
       {},
       host_order()},
      {"big-endian subrecords",
       PKINTEROP_SUBRECORDS,
       Order::big,
       {{"F_UFMTENDIAN", "big"}},
       Order::big},
  };
  const std::string ok = testing::expected_status_line("TAVREN", 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::ScopedTempDir dir;
    ASSERT_EQ(fortran(c.writer, "write", "in.pk", c.in).status, 0);
    const std::string in = read_file("in.pk");
    write_file("card", "           NEWN\n");
    const RunResult r = run_program(TAVREN_BINARY, {"in.pk", "out.pk", "card"},
                                    c.env, "tavren");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out,
              "0** tavren(in.pk,out.pk,input=card)\n"
              "      5 LABELS CHANGED TO NEW NAME  NEWN\n" +
                  ok);
    EXPECT_EQ(r.err, "");
    // tavren writes whole records; the subrecords are joined on the way.
    EXPECT_EQ(difference(read_file("out.pk"),
                         packed_bytes(relabelled(sample_pairs(), "NEWN"), c.out)),
              "same");
    EXPECT_TRUE(read_file("in.pk") == in);
    const RunResult back = fortran(PKINTEROP, "check", "out.pk", c.out, "NEWN");
    EXPECT_EQ(back.status, 0) << back.out << back.err;
  }
}

// The checker is not blind: a file with another name, or one pair short,
// fails it.
TEST(FortranInterop, CheckerRefusesAWrongFile) {
  testing::ScopedTempDir dir;
  ASSERT_EQ(fortran(PKINTEROP, "write", "f.pk", host_order()).status, 0);
  EXPECT_NE(fortran(PKINTEROP, "check", "f.pk", host_order(), "NEWN").status,
            0);
  auto pairs = relabelled(sample_pairs(), "NEWN");
  pairs.pop_back();
  write_file("short.pk", packed_bytes(pairs, host_order()));
  EXPECT_NE(
      fortran(PKINTEROP, "check", "short.pk", host_order(), "NEWN").status, 0);
}

}  // namespace
}  // namespace tavren
