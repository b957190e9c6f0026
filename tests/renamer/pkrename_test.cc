// The built pkrename against the built tavren. Whatever the file, pkrename
// either leaves it exactly as tavren's copy of it would be (same byte-order
// settings for both), or does not change a byte of it and says why; never
// anything in between. Then the files it must refuse, the command line,
// several files at once, and a relabel that stopped part way.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/packed_file.h"
#include "support/process.h"
#include "support/run_program.h"
#include "support/same_bytes.h"
#include "support/temp_dir.h"

namespace tavren {
namespace {

using testing::cut_at;
using testing::file_label;
using testing::file_name;
using testing::file_text;
using testing::length_bytes;
using testing::Order;
using testing::packed_bytes;
using testing::Pair;
using testing::read_file;
using testing::record_bytes;
using testing::RunResult;
using testing::same_bytes;
using testing::with_length;
using testing::with_stray_bytes;
using testing::word_bytes;
using testing::write_file;

using Env = std::vector<std::pair<std::string, std::string>>;

// Four characters, and BadNamesAreUsageErrors has a name of five refused. It differs from each old
// name the sample pairs start with ("OLDN", "TEMP", "NOTE", "WAVE"), so a relabel has to rewrite
// every pair unless a test puts this name into a label beforehand.
constexpr const char* kName = "NEWN";

// Killed, not merely asked, so that a hang shows as status 137.
RunResult run_killed(const char* program, const std::vector<std::string>& args,
                     const Env& env) {
  // timeout's own options must come before the program: it passes what follows the program on
  // untouched, so "--dry-run" or "-q" reaches pkrename and is not read by timeout. 137 is 128 + 9,
  // the number of SIGKILL.
  std::vector<std::string> all = {"-s", "KILL", "30", program};
  all.insert(all.end(), args.begin(), args.end());
  return testing::run_program("/usr/bin/timeout", all, env);
}

// Tests that pass no env name no byte order, so pkrename has to work it out from the file. This
// waits for the program to end; tests that must act while it runs use testing::Process instead.
RunResult pkrename(const std::vector<std::string>& args, const Env& env = {}) {
  return run_killed(PKRENAME_BINARY, args, env);
}

// The reference result: tavren reads `in`, writes `out` and takes the new name from the card. `in`
// is a separate file from the one pkrename rewrites, so the two programs never share a file.
RunResult tavren_copy(const std::string& in, const std::string& out,
                      std::string_view name, const Env& env) {
  // The card is written anew on each call, under the same file name, so it holds the name of the
  // latest call only. The blanks before the name are part of the card's layout; blanks inside
  // `name` are kept as given.
  write_file("card", "           " + std::string(name) + "\n");
  return run_killed(TAVREN_BINARY, {in, out, "card"}, env);
}

// Data words of a pair by the length rule, worked out here on its own: the
// values (dimensions multiplied, doubled for "SPEC" and "FOUR", 10 for
// "LABL"); packed (density 2 and more) a float header of 2 words, 3 for
// "SPEC" which packs one value fewer, and 64 / (64 / density) values a
// word, rounded down to a power of two.
std::size_t rule_words(std::string_view kind, Word d1, Word d2, Word npack) {
  // The product is not checked for overflow, so callers pass dimensions of moderate size. The huge
  // ones in DamagedFilesAreLeftAlone are put into a finished label and never come through here.
  Word n = d1 * d2;
  if (kind == "SPEC" || kind == "FOUR") n *= 2;
  // The dimensions do not count for this kind: the label "NOTE" in small_pairs has 0 x 0 and still
  // carries 10 words.
  if (kind == "LABL") n = 10;
  const Word density = npack < 0 ? -npack : npack;
  // Unpacked data is one value a word with no header. A product of zero or less gives no data
  // words, as for -1 x 5, and the pair then has an empty data record rather than none.
  if (density <= 1) return n > 0 ? static_cast<std::size_t>(n) : 0;
  // Integer division does the rounding. Density 4 gives 64 / 4 = 16, 32 / 16 = 2, so 4 values a
  // word; density 5 gives 64 / 5 = 12, 32 / 12 = 2, so 4 as well. A density above 64 would make
  // the inner quotient 0 and divide by it, so callers stay at 32 or below.
  const Word per_32 = 32 / (64 / density);
  const Word per_word = per_32 > 0 ? 2 * per_32 : 1;
  auto up = [](Word a, Word b) { return a > 0 ? (a + b - 1) / b : 0; };
  // For 5 x 3 at density 2 there are 2 values a word: "GRID" has 15 values, so 2 + 8 = 10 words;
  // "FOUR" has 30, so 2 + 15 = 17; "SPEC" packs 29 of its 30, so 3 + 15 = 18.
  const Word len =
      kind == "SPEC" ? 3 + up(n - 1, per_word) : 2 + up(n, per_word);
  return static_cast<std::size_t>(len);
}

// Every bit pattern turns up in the data words, NaNs and text alike.
std::vector<Word> noise(std::size_t n, std::uint64_t seed) {
  // The words depend on n and seed alone, so a failing case comes out the same on the next run.
  // The arithmetic is unsigned and may wrap, which is well defined; `seed` is a copy, so stepping
  // it does not touch the caller's value.
  std::vector<Word> out;
  for (std::size_t i = 0; i < n; ++i) {
    std::uint64_t z = (seed += 0x9e3779b97f4a7c15u);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
    out.push_back(static_cast<Word>(z ^ (z >> 31)));
  }
  return out;
}

// A pair whose data record has the length its label's rule gives.
Pair pair_of(std::string_view kind, Word seq, std::string_view name, Word word4,
             Word d1, Word d2, Word npack) {
  // `seq` serves twice, as the label's sequence word and as the seed, so pairs with different
  // sequence numbers carry different data. A record copied to the wrong pair would therefore show
  // in the byte comparison.
  return {
      file_label(kind, seq, name, word4, d1, d2, 7, npack),
      noise(rule_words(kind, d1, d2, npack), static_cast<std::uint64_t>(seq))};
}

// "ZETA" has no branch of its own in rule_words: it stands for a kind that takes the plain product
// of the dimensions, as "GRID" and "CHAR" do.
const std::string_view kKinds[] = {"GRID", "CHAR", "LABL",
                                   "SPEC", "FOUR", "ZETA"};
// 0 and 1 are unpacked. 2, -4, 16 and 32 put 2, 4, 16 and 32 values in a word; the sign is dropped
// by the length rule, and -4 is here to test that.
const Word kDensities[] = {0, 1, 2, -4, 16, 32};

// Every kind at every density, one pair each.
std::vector<Pair> every_kind() {
  // The density changes fastest, so index 6 * kind + density finds a pair: 6 kinds by 6 densities
  // make 36. Index 3 is "GRID" at -4 and index 20 is "SPEC" at 2, which GoodFilesInBothOrders
  // relies on. Word 4 is -seq, so negative values of it are copied too.
  std::vector<Pair> pairs;
  Word seq = 1;
  for (auto kind : kKinds) {
    for (Word npack : kDensities) {
      pairs.push_back(pair_of(kind, seq, "OLDN", -seq, 5, 3, npack));
      ++seq;
    }
  }
  return pairs;
}

// Three pairs of the sizes the damage below is placed in: labels at 0,
// 144 and 304; data records at 72 (8 words), 216 (10) and 376 (3).
std::vector<Pair> small_pairs() {
  // Word 4 takes a negative value, zero and the largest 4-byte one. The second text must fill
  // exactly ten words, since kLabel3 and the damaged cases count on an 80-byte record. Changing a
  // data size here moves the offsets below.
  return {
      {file_label("GRID", 1, "TEMP", -5, 4, 2, 700, 1), noise(8, 1)},
      {file_label("LABL", 2, "NOTE", 0, 0, 0, 0, 1),
       file_text("AN EIGHTY CHARACTER LABEL RECORD, TEXT ONLY, "
                 "PADDED WITH BLANKS TO TEN WORDS")},
      {file_label("GRID", 3, "WAVE", 2147483647, 3, 1, 9, 0), {10, 11, 12}}};
}
// A record is its words between two 4-byte lengths. The first pair is 4 + 64 + 4 = 72 bytes of
// label and 72 of data, hence 144; the second label adds 72, hence 216; its data takes 4 + 80 + 4
// = 88, hence 304.
constexpr std::size_t kLabel2 = 144;
constexpr std::size_t kData2 = 216;
constexpr std::size_t kLabel3 = 304;

// Where every pair ends in packed_bytes(pairs).
std::vector<std::size_t> pair_ends(const std::vector<Pair>& pairs) {
  std::vector<std::size_t> ends;
  std::size_t at = 0;
  for (const auto& p : pairs) {
    // 72 is the label record with its lengths, 8 the two length fields of the data record. For
    // small_pairs the ends are 144, 304 and 408, the last being the size of the whole file.
    at += 72 + 8 + 8 * p.data.size();
    ends.push_back(at);
  }
  return ends;
}

// `first` must lie strictly between 0 and the word count: an empty part would have the length 0,
// whose negative is 0 too, and the mark would be lost. Splitting the 8 label words at 3 gives the
// lengths -24, 24, 40, -40 around 3 and 5 words.
std::string chain_split(const std::vector<Word>& words, std::size_t first,
                        Order order) {
  // A record in two subrecords: the leading length of the first and the
  // trailing one of the second are negative, marking the continuation.
  const auto a = static_cast<std::int32_t>(8 * first);
  const auto b = static_cast<std::int32_t>(8 * (words.size() - first));
  std::string s = length_bytes(-a, order);
  for (std::size_t i = 0; i < first; ++i) s += word_bytes(words[i], order);
  s += length_bytes(a, order) + length_bytes(b, order);
  for (std::size_t i = first; i < words.size(); ++i) {
    s += word_bytes(words[i], order);
  }
  return s + length_bytes(-b, order);
}

// The label record alone, so that a test can put it next to a data record that does not belong to
// it, or leave the data record out.
std::string label_bytes(const Pair& p, Order order) {
  return record_bytes(std::vector<Word>(p.label.begin(), p.label.end()), order);
}

// What the case demands of pkrename, not of tavren: a file may be refused although tavren would
// copy it, as with records in several subrecords.
enum class Want { relabelled, refused };

bool contains(const std::string& s, const std::string& part) {
  return s.find(part) != std::string::npos;
}

// The byte-order settings of a case: what tavren gets for both units, and
// what pkrename gets.
struct Settings {
  // Shown in the trace of a failure. It is a plain pointer, so it has to outlive the struct; the
  // cases here give it string literals.
  const char* what;
  Env tavren;
  Env pkrename;
};

// The first entry is the plainest setting under which tavren reads the given order, and several
// tests take [0] alone, so keep it in front. For little-endian files that is no setting at all,
// which takes the host to be little-endian.
std::vector<Settings> settings_for(Order order) {
  if (order == Order::little) {
    return {{"no settings", {}, {}},
            {"little-endian named",
             {{"F_UFMTENDIAN", "little"}},
             {{"F_UFMTENDIAN", "little"}}}};
  }
  // tavren reads on unit 1 and writes on unit 2, so each pair of settings covers both units;
  // otherwise its copy would change byte order. The third entry gives pkrename nothing, and it
  // must still reach the same bytes as tavren did with "big".
  return {{"F_UFMTENDIAN=big for both",
           {{"F_UFMTENDIAN", "big"}},
           {{"F_UFMTENDIAN", "big"}}},
          {"FORT_CONVERT for both units",
           {{"FORT_CONVERT1", "BIG_ENDIAN"}, {"FORT_CONVERT2", "BIG_ENDIAN"}},
           {{"FORT_CONVERT1", "BIG_ENDIAN"}, {"FORT_CONVERT2", "BIG_ENDIAN"}}},
          {"pkrename finds the order itself", {{"F_UFMTENDIAN", "big"}}, {}}};
}

std::size_t names_to_write(const std::vector<Pair>& pairs,
                           std::string_view name) {
  // The comparison is on the whole name word, as file_name builds it, and each true counts as 1.
  // With every_kind and two names set beforehand the result is 34 of 36.
  std::size_t n = 0;
  for (const auto& p : pairs) n += p.label[2] != file_name(name);
  return n;
}

bool is_one_of(const std::string& s, const std::vector<std::string>& options) {
  for (const auto& o : options) {
    if (s == o) return true;
  }
  return false;
}

// What pkrename prints for one file relabelled, rewriting n of its pairs.
bool is_report(const std::string& out, const std::string& file,
               std::size_t rewritten, std::size_t pairs,
               std::string_view name) {
  const std::string n = std::to_string(rewritten);
  const std::string all = std::to_string(pairs);
  const std::string to = std::string(name) + "\n";
  // With nothing to rewrite the line has another form and gives the number of all pairs. Both
  // "pair" and "pairs" are accepted for any count, here and below; OnePairAndSubrecordMessages
  // pins the singular.
  if (rewritten == 0) {
    return is_one_of(out,
                     {file + ": all " + all + " pairs already named " + to,
                      file + ": all " + all + " pair already named " + to});
  }
  return is_one_of(out, {file + ": " + n + " pairs renamed to " + to,
                         file + ": " + n + " pair renamed to " + to});
}

// One line on standard error: "pkrename: FILE: <reason> at pair N"; a
// negative pair: a reason that is not about a pair.
void expect_refusal_line(const std::string& err, const std::string& file,
                         int pair) {
  // rfind with position 0 can match only at the start, so this is a test for a prefix. Exactly one
  // newline means one line for each refused file, with nothing added before or after it.
  EXPECT_EQ(err.rfind("pkrename: " + file + ": ", 0), 0u) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  if (pair < 0) return;
  // The number must end the line or be followed by a blank, so that a refusal at pair 12 does not
  // pass for one at pair 1.
  if (pair > 0) {
    const std::string at = " at pair " + std::to_string(pair);
    EXPECT_TRUE(err.ends_with(at + "\n") || contains(err, at + " ")) << err;
  } else {
    // A pair of 0 is not the same as no check: some pair must still be named, whichever it is.
    EXPECT_NE(err.find(" at pair "), std::string::npos) << err;
  }
}

// The one check of the differential tests. `pairs`, when given, are the
// pairs of orig, for the count pkrename reports; pair is the pair a
// refusal must name (0: any).
void expect_copy_or_untouched(const std::string& orig, const Settings& s,
                              Want want, int pair = 0,
                              const std::vector<Pair>* pairs = nullptr,
                              std::string_view name = kName) {
  // Both programs get the same bytes under different file names: tavren reads in.pk and writes
  // out.pk, pkrename rewrites copy.pk in place. `orig` stays in memory as the measure for a
  // refusal.
  SCOPED_TRACE(s.what);
  testing::ScopedTempDir dir;
  write_file("in.pk", orig);
  write_file("copy.pk", orig);
  const RunResult t = tavren_copy("in.pk", "out.pk", name, s.tavren);
  const RunResult r = pkrename({std::string(name), "copy.pk"}, s.pkrename);
  const std::string after = read_file("copy.pk");
  // pkrename's own status decides which of the two promises is checked. Success requires that
  // tavren succeeded as well and wrote the same bytes; anything else must be status 2 with the
  // file as it was, so a run killed at its time limit (137) fails here.
  if (r.status == 0) {
    EXPECT_EQ(t.status, 0) << t.out << t.err;
    EXPECT_TRUE(same_bytes(after, read_file("out.pk")));
    EXPECT_EQ(r.err, "");
    if (pairs != nullptr) {
      EXPECT_TRUE(is_report(r.out, "copy.pk", names_to_write(*pairs, name),
                            pairs->size(), name))
          << r.out;
    }
  } else {
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_TRUE(same_bytes(after, orig));
    EXPECT_EQ(r.out, "");
  }
  // The branches above would be satisfied by a program that refuses every file, so the expected
  // outcome is checked on its own. tavren's status is only reported for a refusal, because tavren
  // may well accept the file.
  if (want == Want::relabelled) {
    EXPECT_EQ(r.status, 0) << "should be relabelled: " << r.err;
  } else {
    EXPECT_NE(r.status, 0) << "should be refused; tavren's status was "
                           << t.status;
    if (r.status != 0) expect_refusal_line(r.err, "copy.pk", pair);
  }
}

TEST(PkrenameDifferential, GoodFilesInBothOrders) {
  // Pairs that already have the name are spread among others that do not, so the reported count
  // must be 34 and not 36, while the bytes must still equal a copy in which tavren wrote all the
  // names.
  auto named = every_kind();
  named[3].label[2] = file_name(kName);
  named[20].label[2] = file_name(kName);
  auto already = small_pairs();
  for (auto& p : already) p.label[2] = file_name(kName);
  std::vector<Pair> many;
  // Every third pair is a "LABL" of 10 words and the rest are "GRID" of 2 x 3 = 6, so the labels
  // do not lie at equal distances and each must be found from the lengths before it.
  for (Word i = 1; i <= 3000; ++i) {
    many.push_back(pair_of(i % 3 ? "GRID" : "LABL", i, "OLDN", i, 2, 3, 1));
  }
  // The cases are limits that must still be accepted. The old name may hold bytes that are refused
  // in a new one, because it is only overwritten; word 4 may take both ends of the signed 4-byte
  // range; and a data record may be empty.
  const struct {
    const char* what;
    std::vector<Pair> pairs;
  } cases[] = {
      {"every kind at every density", every_kind()},
      {"two pairs already named", named},
      {"every pair already named", already},
      {"one pair", {small_pairs()[0]}},
      {"rule gives no data words: dimensions 0, and -1 x 5",
       {{file_label("GRID", 1, "OLDN", 0, 0, 0, 0, 1), {}},
        {file_label("CHAR", 2, "OLDN", 0, -1, 5, 0, 0), {}},
        {file_label("GRID", 3, "OLDN", 0, 0, 9, 0, -1), {}}}},
      {"label word 4 at the ends of the 4-byte range",
       {pair_of("GRID", 1, "OLDN", 2147483647, 2, 2, 1),
        pair_of("GRID", 2, "OLDN", -2147483648, 2, 2, 1),
        pair_of("GRID", 3, "OLDN", -1, 2, 2, 1)}},
      {"names of control and high bytes",
       {pair_of("GRID", 1, "\x01\xff\x7f", 0, 1, 1, 1)}},
      {"3000 pairs", many},
      {"the largest data record a copy holds: 65343 words",
       {pair_of("GRID", 1, "OLDN", 0, 65343, 1, 1), small_pairs()[1]}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const Order order : {Order::little, Order::big}) {
      SCOPED_TRACE(order == Order::big ? "big-endian" : "little-endian");
      const std::string orig = packed_bytes(c.pairs, order);
      for (const auto& s : settings_for(order)) {
        expect_copy_or_untouched(orig, s, Want::relabelled, 0, &c.pairs);
      }
    }
  }
}

TEST(PkrenameDifferential, EachKindAndDensityAlone) {
  for (auto kind : kKinds) {
    for (Word npack : kDensities) {
      SCOPED_TRACE(std::string(kind) + " density " + std::to_string(npack));
      // 7 x 2 is 14 values, 28 for "SPEC" and "FOUR". At density 16 the rule gives 3 words for
      // "GRID", 4 for "FOUR" and 5 for "SPEC", so a wrong header or rounding shows. With one pair
      // in the file a failure points straight to its kind and density.
      const std::vector<Pair> pairs = {
          pair_of(kind, 1, "OLDN", 3, 7, 2, npack)};
      for (const Order order : {Order::little, Order::big}) {
        expect_copy_or_untouched(packed_bytes(pairs, order),
                                 settings_for(order)[0], Want::relabelled, 0,
                                 &pairs);
      }
    }
  }
}

// pkrename needs no record buffer: a record longer than the copy's default
// buffer (one word over it, and a quarter-degree grid of 1440 x 721) is
// relabelled as a copy with a buffer large enough for it writes, without a
// setting of its own.
TEST(PkrenameDifferential, RecordsBeyondTheDefaultBuffer) {
  const std::vector<Pair> pairs = {small_pairs()[0],
                                   pair_of("GRID", 2, "OLDN", 0, 65344, 1, 1),
                                   pair_of("GRID", 3, "OLDN", 0, 1440, 721, 1)};
  // 1440 x 721 is 1038240 data words and the setting is 8 words more than that. It is given to
  // tavren alone; pkrename's list stays empty, which is what the test is about.
  const Settings large = {"the copy with TAVREN_BUFFER_WORDS=1038248",
                          {{"TAVREN_BUFFER_WORDS", "1038248"}},
                          {}};
  expect_copy_or_untouched(packed_bytes(pairs, Order::little), large,
                           Want::relabelled, 0, &pairs);
}

TEST(PkrenameDifferential, NamesShorterThanFour) {
  const auto pairs = small_pairs();
  // Blanks are part of a name: a leading one must stay in front, and blanks alone are a valid
  // name. tavren reads the name from its card and pkrename from the command line, and both must
  // end with the same name word. No pairs are passed on, so the printed line is not compared.
  for (const char* name : {"AB", " X Y", "Q", "    "}) {
    SCOPED_TRACE(name);
    expect_copy_or_untouched(packed_bytes(pairs, Order::little),
                             settings_for(Order::little)[0], Want::relabelled,
                             0, nullptr, name);
  }
}

TEST(PkrenameDifferential, DamagedFilesAreLeftAlone) {
  // The damage goes into the second pair, with a good pair on each side: the first shows that no
  // name is written before the whole file has been checked, and the number 2 in the refusal shows
  // that pairs are counted properly.
  const std::string good = packed_bytes(small_pairs(), Order::little);
  // head is the whole first pair and rest starts at the second pair's data record, so a case puts
  // its own label record between the two.
  const std::string head = good.substr(0, kLabel2);
  const std::string rest = good.substr(kData2);
  // Packs the file anew after the change, so the length fields fit the changed pair. Only the
  // label and its data disagree, and a check of the lengths alone would not find it.
  auto with_pair2 = [](auto change) {
    auto pairs = small_pairs();
    change(pairs[1]);
    return packed_bytes(pairs, Order::little);
  };
  // Replaces the label record only; the data record after it keeps its 10 words, whatever the
  // changed label now says.
  auto label2 = [&](auto change) {
    auto pairs = small_pairs();
    change(pairs[1]);
    return head + label_bytes(pairs[1], Order::little) + good.substr(kData2);
  };
  const Pair p2 = small_pairs()[1];
  std::vector<Word> label2_words(p2.label.begin(), p2.label.end());
  // A ninth word makes a label record that is sound in itself, with equal lengths at both ends,
  // but of 72 bytes instead of 64.
  std::vector<Word> nine = label2_words;
  nine.push_back(0);
  // The trailing lengths are at the start + 4 + the record's bytes: kLabel2 + 68 for 64 bytes,
  // kData2 + 84 for 80. With 81 in both fields the two ends agree, so what is wrong is the length
  // itself. Word 4 as 4294967295 would read as -1 if it were cut to 4 bytes, and must not be
  // accepted as that.
  const struct {
    const char* what;
    std::string file;
    int pair;  // the pair the refusal names; 0: not checked
  } cases[] = {
      {"empty file", "", 0},
      {"not a packed-record file", "plain text, not records\n", 0},
      {"one stray byte after the last pair", with_stray_bytes(good, 1), 0},
      {"four stray bytes", with_stray_bytes(good, 4), 0},
      {"twelve stray bytes", with_stray_bytes(good, 12), 0},
      {"an empty record after the last pair",
       good + record_bytes({}, Order::little), 0},
      {"a label without its data record",
       good + label_bytes(small_pairs()[0], Order::little), 4},
      {"label record of 0 bytes", head + record_bytes({}, Order::little) + rest,
       2},
      {"label record of 9 words",
       head + record_bytes(nine, Order::little) + rest, 2},
      {"label record of 7 bytes",
       head + length_bytes(7, Order::little) + std::string(7, 'Z') +
           length_bytes(7, Order::little) + rest,
       2},
      {"label length 0x7fffffff",
       with_length(good, kLabel2, INT32_MAX, Order::little), 2},
      {"label length -2147483648",
       with_length(good, kLabel2, INT32_MIN, Order::little), 2},
      {"trailing label length differs",
       with_length(good, kLabel2 + 68, 56, Order::little), 2},
      {"trailing data length differs",
       with_length(good, kData2 + 84, 72, Order::little), 2},
      {"data length field not a whole number of words",
       with_length(with_length(good, kData2, 81, Order::little), kData2 + 84,
                   81, Order::little),
       2},
      {"label in two subrecords",
       head + chain_split(label2_words, 3, Order::little) + rest, 2},
      {"data in two subrecords",
       good.substr(0, kData2) + chain_split(p2.data, 4, Order::little) +
           good.substr(kLabel3),
       2},
      {"label word 4 = 4294967295",
       with_pair2([](Pair& p) { p.label[3] = 4294967295; }), 2},
      {"label word 4 = 2147483648",
       with_pair2([](Pair& p) { p.label[3] = 2147483648; }), 2},
      {"density 33", with_pair2([](Pair& p) { p.label[7] = 33; }), 2},
      {"density -33", with_pair2([](Pair& p) { p.label[7] = -33; }), 2},
      {"data record one word longer than the label says",
       with_pair2([](Pair& p) { p.data.push_back(99); }), 2},
      {"data record one word shorter",
       with_pair2([](Pair& p) { p.data.pop_back(); }), 2},
      {"label says no data, the record holds 10 words", label2([](Pair& p) {
         // The kind has to change as well, because a "LABL" has 10 words whatever its dimensions
         // are; as "GRID" with a dimension of 0 the rule gives none.
         p.label[0] = file_name("GRID");
         p.label[4] = 0;
       }),
       2},
      {"dimensions whose product is huge", label2([](Pair& p) {
         p.label[0] = file_name("GRID");
         // 2^40 times 2^40 is 2^80, which does not fit a 64-bit word, and its low 64 bits are all
         // zero: a product left to wrap would look like a pair without data.
         p.label[4] = Word{1} << 40;
         p.label[5] = Word{1} << 40;
       }),
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    expect_copy_or_untouched(c.file, settings_for(Order::little)[0],
                             Want::refused, c.pair);
  }
}

// Cut at every offset: only the cuts at the end of a pair leave a file
// that can be relabelled.
TEST(PkrenameDifferential, TruncationSweep) {
  const auto pairs = small_pairs();
  for (const Order order : {Order::little, Order::big}) {
    SCOPED_TRACE(order == Order::big ? "big-endian" : "little-endian");
    const std::string good = packed_bytes(pairs, order);
    const auto ends = pair_ends(pairs);
    // The sweep covers 0 to 407, one less than the full 408 bytes. Only 144 and 304 are pair ends
    // within it. 0 is not in `ends`, so the empty file counts as a refusal, and so does 72, where
    // a label is complete but its data is missing.
    for (std::size_t n = 0; n < good.size(); ++n) {
      SCOPED_TRACE("cut at " + std::to_string(n));
      const bool whole = std::find(ends.begin(), ends.end(), n) != ends.end();
      // The pair number is left at 0: a refusal must name a pair, but which one is not checked for
      // each offset.
      expect_copy_or_untouched(cut_at(good, n), settings_for(order)[0],
                               whole ? Want::relabelled : Want::refused);
    }
  }
}

// The same file is not the same file in the other byte order.
TEST(PkrenameDifferential, ByteOrderSettings) {
  const auto pairs = small_pairs();
  const std::string little = packed_bytes(pairs, Order::little);
  const std::string big = packed_bytes(pairs, Order::big);
  // tavren and pkrename have separate lists because some cases differ: with FORT_CONVERT1 tavren
  // is told about both units, pkrename about unit 1 alone, and the setting for unit 7 goes to
  // pkrename only. The FORT_CONVERT.pk case works for both because in.pk, out.pk and copy.pk share
  // that ending.
  const struct {
    const char* what;
    std::string file;
    Settings s;
    Want want;
  } cases[] = {
      {"big-endian file, little named for unit 1",
       big,
       {"", {{"F_UFMTENDIAN", "little"}}, {{"F_UFMTENDIAN", "little"}}},
       Want::refused},
      {"little-endian file, big named for unit 1",
       little,
       {"", {{"F_UFMTENDIAN", "big"}}, {{"F_UFMTENDIAN", "big"}}},
       Want::refused},
      {"little-endian file, FORT_CONVERT1=BIG_ENDIAN",
       little,
       {"",
        {{"FORT_CONVERT1", "BIG_ENDIAN"}, {"FORT_CONVERT2", "BIG_ENDIAN"}},
        {{"FORT_CONVERT1", "BIG_ENDIAN"}}},
       Want::refused},
      {"big-endian file, big named for units 1 and 2",
       big,
       {"", {{"F_UFMTENDIAN", "big:1,2"}}, {{"F_UFMTENDIAN", "big:1,2"}}},
       Want::relabelled},
      // tavren would write these copies in the other byte order.
      {"big-endian file, big;little:2",
       big,
       {"",
        {{"F_UFMTENDIAN", "big;little:2"}},
        {{"F_UFMTENDIAN", "big;little:2"}}},
       Want::refused},
      {"big-endian file, F_UFMTENDIAN=1 (unit 2 in host order)",
       big,
       {"", {{"F_UFMTENDIAN", "1"}}, {{"F_UFMTENDIAN", "1"}}},
       Want::refused},
      {"little-endian file, FORT_CONVERT2=BIG_ENDIAN",
       little,
       {"",
        {{"FORT_CONVERT2", "BIG_ENDIAN"}},
        {{"FORT_CONVERT2", "BIG_ENDIAN"}}},
       Want::refused},
      {"big-endian file, big for all but FORT_CONVERT2=LITTLE_ENDIAN",
       big,
       {"",
        {{"F_UFMTENDIAN", "big"}, {"FORT_CONVERT2", "LITTLE_ENDIAN"}},
        {{"F_UFMTENDIAN", "big"}, {"FORT_CONVERT2", "LITTLE_ENDIAN"}}},
       Want::refused},
      {"big-endian file, FORT_CONVERT.pk=BIG_ENDIAN for both units",
       big,
       {"",
        {{"FORT_CONVERT.pk", "BIG_ENDIAN"}},
        {{"FORT_CONVERT.pk", "BIG_ENDIAN"}}},
       Want::relabelled},
      {"a setting for another unit changes nothing",
       little,
       {"", {}, {{"F_UFMTENDIAN", "big:7"}}},
       Want::relabelled},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // -1, because these refusals are about the file as a whole; only the start of the line and its
    // being a single line are checked. The messages themselves are checked below.
    expect_copy_or_untouched(c.file, c.s, c.want, -1, &pairs);
  }
  // The refusal names the order found and the order set.
  testing::ScopedTempDir dir;
  write_file("f.pk", little);
  // The file is sound, only the setting contradicts it: pkrename must not fall back on the order
  // it can see for itself, as it does when nothing is set.
  const RunResult r = pkrename({kName, "f.pk"}, {{"F_UFMTENDIAN", "big"}});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("big"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("little"), std::string::npos) << r.err;
  EXPECT_EQ(read_file("f.pk"), little);
  // For unit 2, it names the setting that decided.
  write_file("b.pk", big);
  // Unit 1 is big-endian here, as the file is, so reading it is not the trouble. Only the copy's
  // unit differs, and swapping every byte of the file cannot be done by rewriting names.
  const RunResult u2 =
      pkrename({kName, "b.pk"}, {{"F_UFMTENDIAN", "big;little:2"}});
  EXPECT_EQ(u2.status, 2);
  EXPECT_EQ(u2.err,
            "pkrename: b.pk: F_UFMTENDIAN=big;little:2 makes unit 2 (the "
            "copy's) little-endian, but the file is big-endian: a copy in "
            "another byte order cannot be made in place; use tavren\n");
  EXPECT_EQ(read_file("b.pk"), big);
}

TEST(PkrenameDifferential, FortranWrittenFiles) {
#ifndef PKRENAME_FWRITER
  GTEST_SKIP() << "no Fortran compiler";
#else
  // The same pairs as the Fortran program writes, built here a second time: pair ip has dimensions
  // ip x 8 and so 8 * ip words. The first value of pair 1 is 1000003 - 77 = 999926. Formula, name
  // and label must change together with the writer.
  std::vector<Pair> pairs;
  for (Word ip = 1; ip <= 4; ++ip) {
    std::vector<Word> values;
    for (Word i = 1; i <= 8 * ip; ++i) values.push_back(i * 1000003 - 77 * ip);
    pairs.push_back({file_label("GRID", ip, "OLDN", -ip, ip, 8, 0, 1), values});
  }
  // With subrecords of 24 bytes the 64-byte label itself falls into parts of 24, 24 and 16, which
  // is why the refusal is expected at pair 1.
  const struct {
    const char* what;
    const char* writer;
    const char* convert;
    Order order;
    Want want;
  } cases[] = {
      {"host order", PKRENAME_FWRITER, "NATIVE", testing::host_order(),
       Want::relabelled},
      {"big-endian", PKRENAME_FWRITER, "BIG_ENDIAN", Order::big,
       Want::relabelled},
      {"subrecords of 24 bytes, big-endian", PKRENAME_FWRITER_SUBRECORDS,
       "BIG_ENDIAN", Order::big, Want::refused},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string orig;
    {
      // Its own block, so that this directory is gone before expect_copy_or_untouched makes
      // another; only the bytes in `orig` are carried over.
      testing::ScopedTempDir dir;
      ASSERT_EQ(testing::run_program(c.writer, {"f.pk", c.convert}).status, 0);
      orig = read_file("f.pk");
    }
    if (c.want == Want::relabelled) {
      // Shows that packed_bytes, on which the other tests rest, lays out records as the Fortran
      // runtime does. The file in subrecords is left out, since packed_bytes writes each record in
      // one piece.
      ASSERT_TRUE(same_bytes(orig, packed_bytes(pairs, c.order)));
    }
    for (const auto& s : settings_for(c.order)) {
      expect_copy_or_untouched(orig, s, c.want, 1, &pairs);
    }
  }
#endif
}

// ---------------------------------------------------------------------------
// Files pkrename must refuse, and the command line.

std::string sample() { return packed_bytes(small_pairs(), Order::little); }
// What sample must look like after a full relabel to kName. It is built from the pairs and not by
// running tavren, so the tests below need only pkrename.
std::string sample_relabelled() {
  return packed_bytes(testing::relabelled(small_pairs(), kName), Order::little);
}

TEST(PkrenameRefusals, FilesThatAreNotRegularOrNotThere) {
  testing::ScopedTempDir dir;
  ASSERT_EQ(::mkdir("d", 0777), 0);
  // "irectory" leaves out the first letter so that it matches with a capital or without. In each
  // case the run must end with status 2 and one line that names the operand just as it was given.
  const struct {
    const char* what;
    std::string file;
    std::string reason;  // in the line on standard error
  } cases[] = {
      {"a directory", "d", "irectory"},
      {"a missing file", "missing.pk", "No such file or directory"},
      {"a device", "/dev/null", ""},
      {"a file in a missing directory", "nodir/f.pk",
       "No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const RunResult r = pkrename({kName, c.file});
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("pkrename: " + c.file + ": ", 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_TRUE(contains(r.err, c.reason)) << r.err;
  }
  // The refused name must not have been created by opening it.
  EXPECT_FALSE(testing::file_exists("missing.pk"));
}

// No writer ever opens the FIFO: a program that opens it to read waits for
// ever, and the timeout shows it.
TEST(PkrenameRefusals, FifoIsRefusedWithoutBlocking) {
  testing::ScopedTempDir dir;
  ASSERT_EQ(::mkfifo("f.fifo", 0600), 0) << std::strerror(errno);
  testing::ProcessSetup setup;
  setup.program = PKRENAME_BINARY;
  setup.args = {kName, "f.fifo"};
  testing::Process run(setup);
  const auto end = run.wait_for(std::chrono::seconds(20));
  // The kill comes before the assertion because ASSERT_TRUE leaves the test at once, and a blocked
  // child would be left running.
  if (!end) run.kill();
  ASSERT_TRUE(end) << "pkrename blocked on a FIFO";
  EXPECT_EQ(end->status(), 2) << testing::describe(*end);
  EXPECT_EQ(run.out(), "");
  EXPECT_EQ(run.err().rfind("pkrename: f.fifo: ", 0), 0u) << run.err();
}

TEST(PkrenameRefusals, ReadOnlyFileForAnotherUser) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root to run pkrename as uid 65534";
  }
  testing::ScopedTempDir dir;
  // The other user needs to reach the file, so the directory is open to everyone. That user could
  // also create or replace files in it, so the refusal has to come from the permissions of the
  // file itself.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
  // Neither mode lets others write; 0644 differs in that the owner may. The file belongs to root
  // and pkrename runs as uid 65534, so both must end in "Permission denied".
  for (const mode_t mode : {0444, 0644}) {
    SCOPED_TRACE(mode);
    write_file("f.pk", sample());
    ASSERT_EQ(::chmod("f.pk", mode), 0);
    testing::ProcessSetup setup;
    setup.program = PKRENAME_BINARY;
    setup.args = {kName, "f.pk"};
    setup.uid = 65534;
    testing::Process run(setup);
    const auto end = run.wait_for(std::chrono::seconds(30));
    if (!end) run.kill();
    ASSERT_TRUE(end);
    EXPECT_EQ(end->status(), 2) << run.err();
    EXPECT_EQ(run.err().rfind("pkrename: f.pk: ", 0), 0u) << run.err();
    EXPECT_TRUE(contains(run.err(), "Permission denied")) << run.err();
    EXPECT_EQ(read_file("f.pk"), sample());
    ASSERT_EQ(::unlink("f.pk"), 0);
  }
}

TEST(PkrenameRefusals, SymbolicLinkRelabelsItsTarget) {
  testing::ScopedTempDir dir;
  write_file("target.pk", sample());
  ASSERT_EQ(::symlink("target.pk", "link.pk"), 0);
  const RunResult r = pkrename({kName, "link.pk"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "link.pk: 3 pairs renamed to NEWN\n");
  EXPECT_TRUE(same_bytes(read_file("target.pk"), sample_relabelled()));
  struct stat st;
  // lstat looks at the link itself. A program that wrote a new file and renamed it over link.pk
  // would leave a regular file there and the target with its old names.
  ASSERT_EQ(::lstat("link.pk", &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

TEST(PkrenameRefusals, BadNamesAreUsageErrors) {
  const struct {
    const char* what;
    std::vector<std::string> args;
  } cases[] = {
      {"five characters", {"ABCDE", "f.pk"}},
      {"empty", {"", "f.pk"}},
      {"a tab", {"A\tB", "f.pk"}},
      {"a newline", {"AB\n", "f.pk"}},
      {"DEL", {"A\x7f", "f.pk"}},
      {"a byte above 0x7e", {"\xc3\xa9", "f.pk"}},
      {"no file", {"NEWN"}},
      {"nothing at all", {}},
      {"an unknown option", {"--force", "NEWN", "f.pk"}},
  };
  // Wrong usage is status 1, unlike the 2 for a file that is refused. f.pk is a sound file, so if
  // one of these names were let through, the file would be relabelled and the last check would
  // fail.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::ScopedTempDir dir;
    write_file("f.pk", sample());
    const RunResult r = pkrename(c.args);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err, "");
    EXPECT_EQ(read_file("f.pk"), sample());
  }
}

TEST(PkrenameRefusals, HelpAndVersion) {
  for (const char* option : {"--help", "--version"}) {
    SCOPED_TRACE(option);
    testing::ScopedTempDir dir;
    const RunResult r = pkrename({option});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out, "");
    EXPECT_EQ(r.err, "");
  }
  EXPECT_TRUE(contains(pkrename({"--help"}).out, "--dry-run"));
}

// ---------------------------------------------------------------------------
// What a run reports, and what it leaves.

TEST(PkrenameRuns, DryRunChecksWithoutWriting) {
  testing::ScopedTempDir dir;
  write_file("good.pk", sample());
  // The dry run must find the same fault and give the same status as a real one, so that its
  // answer can be relied on before the files are changed.
  write_file("bad.pk", with_stray_bytes(sample(), 3));
  const RunResult ok = pkrename({"--dry-run", kName, "good.pk"});
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_TRUE(contains(ok.out, "good.pk")) << ok.out;
  EXPECT_EQ(ok.err, "");
  EXPECT_EQ(read_file("good.pk"), sample());
  const RunResult bad = pkrename({"--dry-run", kName, "bad.pk"});
  EXPECT_EQ(bad.status, 2);
  expect_refusal_line(bad.err, "bad.pk", 0);
  EXPECT_EQ(read_file("bad.pk"), with_stray_bytes(sample(), 3));
}

TEST(PkrenameRuns, QuietPrintsNothingOnSuccess) {
  testing::ScopedTempDir dir;
  write_file("a.pk", sample());
  write_file("b.pk", sample());
  const RunResult r = pkrename({"-q", kName, "a.pk", "b.pk"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file("a.pk"), sample_relabelled());
  EXPECT_EQ(read_file("b.pk"), sample_relabelled());
}

TEST(PkrenameRuns, SeveralFilesOneBad) {
  testing::ScopedTempDir dir;
  // 100 lies within the first pair: its label ends at 72 and its data record would end at 144,
  // hence the refusal at pair 1.
  const std::string bad = cut_at(sample(), 100);
  write_file("a.pk", sample());
  write_file("b.pk", bad);
  write_file("c.pk", packed_bytes(testing::relabelled(small_pairs(), kName),
                                  Order::big));
  // The refused file stands in the middle, so c.pk shows that the run goes on after it. c.pk is
  // big-endian and a.pk little-endian: the order is found for each file by itself, within one run.
  const RunResult r = pkrename({kName, "a.pk", "b.pk", "c.pk"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out,
            "a.pk: 3 pairs renamed to NEWN\n"
            "c.pk: all 3 pairs already named NEWN\n"
            "pkrename: 1 already named, 1 relabelled, of 3 files\n");
  expect_refusal_line(r.err, "b.pk", 1);
  EXPECT_EQ(read_file("a.pk"), sample_relabelled());
  EXPECT_EQ(read_file("b.pk"), bad);
  // Both files now hold kName, so a third name is used to make every pair count as renamed once
  // more.
  const RunResult all_good = pkrename({"BBBB", "a.pk", "c.pk"});
  EXPECT_EQ(all_good.status, 0) << all_good.err;
  EXPECT_EQ(all_good.out,
            "a.pk: 3 pairs renamed to BBBB\n"
            "c.pk: 3 pairs renamed to BBBB\n"
            "pkrename: 2 of 2 files relabelled\n");
}

// "-" alone is an operand, never an option: it is one of the files (a
// missing one here) and is counted.
TEST(PkrenameRuns, DashAloneIsCountedAmongTheFiles) {
  testing::ScopedTempDir dir;
  write_file("a.pk", sample());
  write_file("b.pk", sample());
  const RunResult r = pkrename({kName, "a.pk", "-", "b.pk"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out,
            "a.pk: 3 pairs renamed to NEWN\n"
            "b.pk: 3 pairs renamed to NEWN\n"
            "pkrename: 2 of 3 files relabelled\n");
  EXPECT_EQ(r.err, "pkrename: -: No such file or directory\n");
  EXPECT_EQ(read_file("a.pk"), sample_relabelled());
  EXPECT_EQ(read_file("b.pk"), sample_relabelled());
}

TEST(PkrenameRuns, SecondRunChangesNothing) {
  for (const Order order : {Order::little, Order::big}) {
    SCOPED_TRACE(order == Order::big ? "big-endian" : "little-endian");
    testing::ScopedTempDir dir;
    write_file("f.pk", packed_bytes(every_kind(), order));
    const RunResult first = pkrename({kName, "f.pk"});
    EXPECT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(first.out, "f.pk: 36 pairs renamed to NEWN\n");
    const std::string once = read_file("f.pk");
    const RunResult second = pkrename({kName, "f.pk"});
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(second.out, "f.pk: all 36 pairs already named NEWN\n");
    EXPECT_TRUE(same_bytes(read_file("f.pk"), once));
    // The names read back as the new ones, in the file's own order.
    const RunResult listed = testing::run_program(
        PKLABELS_BINARY, {"f.pk"},
        order == Order::big ? Env{{"F_UFMTENDIAN", "big"}} : Env{});
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_FALSE(contains(listed.out, "OLDN")) << listed.out;
    EXPECT_TRUE(contains(listed.out, "NEWN")) << listed.out;
  }
}

// While another process holds the file's lock, pkrename changes nothing:
// it waits its turn or refuses, and never writes under someone else's lock.
TEST(PkrenameRuns, WaitsForAnotherProcesssLock) {
  testing::ScopedTempDir dir;
  write_file("f.pk", sample());
  // O_CLOEXEC matters here: a flock lock belongs to the open file, and a child that inherited the
  // descriptor would keep the lock alive after the close below. Read access is enough for an
  // exclusive flock.
  const int fd = ::open("f.pk", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0) << std::strerror(errno);
  testing::ProcessSetup setup;
  setup.program = PKRENAME_BINARY;
  setup.args = {kName, "f.pk"};
  testing::Process run(setup);
  std::optional<testing::Ending> end =
      run.wait_for(std::chrono::milliseconds(300));
  // Read while the lock is still held. Whether pkrename is waiting or has already refused, the
  // file must be unchanged at this point.
  EXPECT_EQ(read_file("f.pk"), sample());
  ::close(fd);
  if (!end) end = run.wait_for(std::chrono::seconds(20));
  if (!end) run.kill();
  ASSERT_TRUE(end) << "pkrename still waits after the lock was released";
  // Both outcomes are allowed, but status and content must agree: relabelled in full, or refused
  // with nothing written.
  if (end->status() == 0) {
    EXPECT_EQ(read_file("f.pk"), sample_relabelled());
  } else {
    EXPECT_EQ(end->status(), 2) << run.err();
    EXPECT_EQ(read_file("f.pk"), sample());
  }
}

// A relabel stopped after k name words leaves those pairs with the new
// name and the rest with the old; a new run finishes the file as tavren
// would have written it, rewriting only the rest.
TEST(PkrenameRuns, FinishesARelabelStoppedPartWay) {
  auto pairs = every_kind();
  // Five pairs are enough and keep the number of runs low: these are the "GRID" ones at densities
  // 0, 1, 2, -4 and 16.
  pairs.resize(5);
  const auto ends = pair_ends(pairs);
  for (const Order order : {Order::little, Order::big}) {
    SCOPED_TRACE(order == Order::big ? "big-endian" : "little-endian");
    const std::string orig = packed_bytes(pairs, order);
    std::string want;
    {
      testing::ScopedTempDir dir;
      write_file("in.pk", orig);
      const Env env =
          order == Order::big ? Env{{"F_UFMTENDIAN", "big"}} : Env{};
      ASSERT_EQ(tavren_copy("in.pk", "out.pk", kName, env).status, 0);
      want = read_file("out.pk");
    }
    // From nothing written up to all five. At k = 5 no pair is left, so is_report expects the
    // "already named" form of the line.
    for (std::size_t k = 0; k <= pairs.size(); ++k) {
      SCOPED_TRACE(std::to_string(k) + " names written before the stop");
      std::string partial = orig;
      for (std::size_t i = 0; i < k; ++i) {
        const std::size_t start = i == 0 ? 0 : ends[i - 1];
        // The name is the third label word: 4 bytes of record length and two words of 8 come
        // before it. The first pair has 72 + 8 + 8 * 15 = 200 bytes, so the second name lies at
        // 200 + 20 = 220.
        partial.replace(start + 4 + 16, 8, word_bytes(file_name(kName), order));
      }
      testing::ScopedTempDir dir;
      write_file("f.pk", partial);
      const RunResult r = pkrename({kName, "f.pk"});
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_TRUE(
          is_report(r.out, "f.pk", pairs.size() - k, pairs.size(), kName))
          << r.out;
      EXPECT_TRUE(same_bytes(read_file("f.pk"), want));
    }
  }
}

}  // namespace
}  // namespace tavren

namespace tavren {
namespace {

// ---------------------------------------------------------------------------
// The command line: options anywhere before "--", nothing else taken as
// one, and nothing opened before the whole line is understood.

TEST(PkrenameCommandLine, OptionsAnywhereBeforeDashes) {
  const std::string dry = "f.pk: 3 pairs would be renamed to PRES\n";
  // In the row with "--" and "-n" the latter is no longer an option but the new name, so that row
  // sets `name` itself. "-qn" is two short options joined, and "--dry-run=yes" is refused because
  // the option takes no value. A lone "-" in the place of the name is a usage error too.
  const struct {
    std::vector<std::string> args;
    int status;
    std::string out;
    const char* renamed;  // the file relabelled, or nullptr: none
    std::string_view name = "PRES";
  } cases[] = {
      {{"PRES", "--dry-run", "f.pk"}, 0, dry, nullptr},
      {{"-n", "PRES", "f.pk"}, 0, dry, nullptr},
      {{"PRES", "f.pk", "--dry-run"}, 0, dry, nullptr},
      {{"-qn", "PRES", "f.pk"}, 0, "", nullptr},
      {{"PRES", "f.pk", "-q"}, 0, "", "f.pk"},
      {{"PRES", "--quiet", "f.pk"}, 0, "", "f.pk"},
      {{"--", "PRES", "-f.pk"}, 0, "-f.pk: 3 pairs renamed to PRES\n", "-f.pk"},
      {{"-q", "--", "-n", "f.pk"}, 0, "", "f.pk", "-n"},
      // Usage errors: nothing opened.
      {{"-x", "PRES", "f.pk"}, 1, "", nullptr},
      {{"PRES", "f.pk", "--force"}, 1, "", nullptr},
      {{"PRES", "-f.pk"}, 1, "", nullptr},
      {{"-", "f.pk"}, 1, "", nullptr},
      {{"--dry-run=yes", "PRES", "f.pk"}, 1, "", nullptr},
      {{"--", "PRES"}, 1, "", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    testing::ScopedTempDir dir;
    write_file("f.pk", sample());
    // Both files exist in every case, so an operand read as an option, or the reverse, shows up as
    // the wrong file being changed.
    write_file("-f.pk", sample());
    const RunResult r = pkrename(c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.out, c.out);
    if (c.status == 1) {
      EXPECT_TRUE(r.err.starts_with("pkrename: wrong command line (")) << r.err;
    } else {
      EXPECT_EQ(r.err, "");
    }
    const std::string want =
        packed_bytes(testing::relabelled(small_pairs(), c.name), Order::little);
    // Each file is checked, not only the one named: exactly the file in c.renamed may differ from
    // the sample, and for a null pointer none may.
    for (const char* f : {"f.pk", "-f.pk"}) {
      const bool renamed = c.renamed != nullptr && std::string(f) == c.renamed;
      EXPECT_EQ(read_file(f), renamed ? want : sample()) << f;
    }
  }
}

TEST(PkrenameCommandLine, DryRunSaysWouldRelabel) {
  testing::ScopedTempDir dir;
  write_file("a.pk", sample());
  write_file("b.pk", sample());
  const RunResult r = pkrename({"--dry-run", kName, "a.pk", "b.pk"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "a.pk: 3 pairs would be renamed to NEWN\n"
            "b.pk: 3 pairs would be renamed to NEWN\n"
            "pkrename: would relabel 2 of 2 files\n");
  EXPECT_EQ(read_file("a.pk"), sample());
  // Files that hold the name already are counted apart: nothing is
  // written to them.
  ASSERT_EQ(pkrename({kName, "a.pk", "b.pk"}).status, 0);
  // With the names already there, dry run and real run differ in one phrase of the summary. The
  // dry run comes first, though neither should change anything.
  for (const bool dry : {true, false}) {
    SCOPED_TRACE(dry ? "dry run" : "run");
    std::vector<std::string> args = {kName, "a.pk", "b.pk"};
    if (dry) args.insert(args.begin(), "--dry-run");
    const RunResult again = pkrename(args);
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.out, std::string("a.pk: all 3 pairs already named NEWN\n"
                                     "b.pk: all 3 pairs already named NEWN\n"
                                     "pkrename: 2 already named, 0 ") +
                             (dry ? "to relabel" : "relabelled") +
                             ", of 2 files\n");
  }
}

TEST(PkrenameRuns, OnePairAndSubrecordMessages) {
  testing::ScopedTempDir dir;
  const std::vector<Pair> one = {small_pairs()[0]};
  write_file("f.pk", packed_bytes(one, Order::little));
  EXPECT_EQ(pkrename({kName, "f.pk"}).out, "f.pk: 1 pair renamed to NEWN\n");
  EXPECT_EQ(pkrename({kName, "f.pk"}).out,
            "f.pk: all 1 pair already named NEWN\n");
  const Pair p = small_pairs()[0];
  // The label's 8 words are split 3 and 5, the data's 8 words 5 and 3; the other record of the
  // pair stays whole, so the message must say which of the two is in parts.
  const std::string label_parts =
      chain_split(std::vector<Word>(p.label.begin(), p.label.end()), 3,
                  Order::little) +
      record_bytes(p.data, Order::little);
  const std::string data_parts =
      label_bytes(p, Order::little) + chain_split(p.data, 5, Order::little);
  for (const auto& [file, what] :
       {std::pair{label_parts, "label"}, std::pair{data_parts, "data"}}) {
    SCOPED_TRACE(what);
    write_file("s.pk", file);
    const RunResult r = pkrename({kName, "s.pk"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "pkrename: s.pk: the " + std::string(what) +
                         " record at pair 1 is in several parts (subrecords), "
                         "which a copy joins: use tavren\n");
    EXPECT_EQ(read_file("s.pk"), file);
  }
}

// A writer blocked on a FIFO waits for a reader; pkrename, refusing the
// FIFO, must not be that reader.
TEST(PkrenameRefusals, FifoWriterStaysBlocked) {
  testing::ScopedTempDir dir;
  ASSERT_EQ(::mkfifo("f.fifo", 0600), 0) << std::strerror(errno);
  testing::ProcessSetup setup;
  setup.program = "/bin/sh";
  setup.args = {"-c", "echo x > f.fifo"};
  // The shell opens the FIFO for writing before it runs echo, and that open blocks until some
  // process opens the other end. A process that is still running therefore means that nobody has
  // opened it to read.
  testing::Process writer(setup);
  for (const char* dry : {"--dry-run", "-q"}) {
    SCOPED_TRACE(dry);
    const RunResult r = pkrename({dry, kName, "f.fifo"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "pkrename: f.fifo: not a regular file\n");
  }
  EXPECT_FALSE(writer.wait_for(std::chrono::milliseconds(200)))
      << "pkrename opened the FIFO and released its writer";
  // Now a reader: the writer ends (or has ended, released by mistake).
  const int fd = ::open("f.fifo", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const auto end = writer.wait_for(std::chrono::seconds(20));
  ::close(fd);
  if (!end) writer.kill();
  EXPECT_TRUE(end);
}

// On a memory file system too: make, rsync and backups go by them.
TEST(PkrenameRuns, ModificationAndChangeTimesMove) {
  std::vector<std::string> dirs = {"."};
  struct statfs fs;
  // /dev/shm is used only if it exists and is tmpfs; elsewhere the test covers the temporary
  // directory alone and does not fail.
  if (::statfs("/dev/shm", &fs) == 0 && fs.f_type == TMPFS_MAGIC) {
    dirs.push_back("/dev/shm");
  }
  testing::ScopedTempDir dir;
  for (const std::string& d : dirs) {
    SCOPED_TRACE(d);
    // mkstemp writes the chosen name into this array, so it is declared inside the loop and starts
    // from the template each time.
    char name[] = "/dev/shm/pkrename-times.XXXXXX";
    std::string path = d == "." ? "f.pk" : "";
    if (path.empty()) {
      const int fd = ::mkstemp(name);
      ASSERT_GE(fd, 0);
      ::close(fd);
      path = name;
    }
    write_file(path, sample());
    // An old modification time, so that any write moves it by whole seconds and the check does not
    // depend on the clock's resolution.
    const timespec old_times[2] = {{946684800, 0}, {946684800, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), old_times, 0), 0);
    struct stat before;
    // utimensat cannot set the change time but moves it to the present. It is therefore read back
    // here, and the check after the run has to go down to nanoseconds, since both may fall in the
    // same second.
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    const RunResult r = pkrename({kName, path});
    EXPECT_EQ(r.status, 0) << r.err;
    struct stat after;
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    EXPECT_GT(after.st_mtim.tv_sec, 946684800);
    EXPECT_TRUE(after.st_ctim.tv_sec > before.st_ctim.tv_sec ||
                (after.st_ctim.tv_sec == before.st_ctim.tv_sec &&
                 after.st_ctim.tv_nsec > before.st_ctim.tv_nsec));
    EXPECT_EQ(read_file(path), sample_relabelled());
    // This copy lies outside the scoped directory, so it is removed by hand.
    if (d != ".") ::unlink(path.c_str());
  }
}

// TAVREN_LOCK_WAIT bounds the wait for another process's lock, as it does
// the card deck's: the file held is left alone, the others are relabelled.
TEST(PkrenameRuns, LockWaitFollowsTavrenLockWait) {
  testing::ScopedTempDir dir;
  for (const char* f : {"a.pk", "b.pk"}) write_file(f, sample());
  const int fd = ::open("a.pk", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  // The lock is held during the whole call, as pkrename returns only when the program has ended.
  // Without a bound on the wait the run would be killed after 30 seconds, with status 137 and b.pk
  // not reached.
  const RunResult r =
      pkrename({kName, "a.pk", "b.pk"}, {{"TAVREN_LOCK_WAIT", "1"}});
  ::close(fd);
  EXPECT_EQ(r.status, 2) << r.out << r.err;
  EXPECT_NE(r.err.find("a.pk: locked by another process"), std::string::npos)
      << r.err;
  EXPECT_EQ(read_file("a.pk"), sample());
  EXPECT_EQ(read_file("b.pk"), sample_relabelled());
}

// SIGTERM while the first file waits for another process's lock: every
// file is named on standard error, with -q too, and none is changed.
TEST(PkrenameRuns, StopNamesEveryFileLeftAlone) {
  for (const char* quiet : {"-q", "--dry-run"}) {
    SCOPED_TRACE(quiet);
    testing::ScopedTempDir dir;
    for (const char* f : {"a.pk", "b.pk", "c.pk"}) write_file(f, sample());
    const int fd = ::open("a.pk", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    testing::ProcessSetup setup;
    setup.program = PKRENAME_BINARY;
    setup.args = {quiet, kName, "a.pk", "b.pk", "c.pk"};
    testing::Process run(setup);
    // It must still be waiting for a.pk; had it ended already, the signal would test nothing.
    EXPECT_FALSE(run.wait_for(std::chrono::milliseconds(300)));
    ::kill(run.pid(), SIGTERM);
    // The lock is released only after this wait. Released sooner, a.pk could be taken and
    // relabelled before the stop took effect.
    auto end = run.wait_for(std::chrono::seconds(20));
    ::close(fd);
    if (!end) run.kill();
    ASSERT_TRUE(end);
    // 128 + 15 = 143, the status a shell reports for a program ended by this signal. The messages
    // below show that pkrename did not simply die from it but first accounted for each file.
    EXPECT_EQ(end->status(), 128 + SIGTERM);
    EXPECT_EQ(run.err(),
              "pkrename: a.pk: left alone: the run was stopped before its "
              "check\n"
              "pkrename: stopped by SIGTERM after a.pk, which was left as it "
              "was\n"
              "pkrename: b.pk: left alone: the run was stopped\n"
              "pkrename: c.pk: left alone: the run was stopped\n");
    for (const char* f : {"a.pk", "b.pk", "c.pk"}) {
      EXPECT_EQ(read_file(f), sample()) << f;
    }
  }
}

}  // namespace
}  // namespace tavren
