/*
 * Builds the bytes of packed files from words, and takes such bytes apart again, for use as test
 * input and expected results. Text becomes words through name8 or groups8 and then chars_file or
 * chars_memory; words become bytes through int_bytes, which record_bytes and packed_bytes stack
 * into frames. parse_records goes the other way through int_value. The damage helpers work on
 * finished byte strings and return changed copies.
 */
#include "support/packed_file.h"

#include <cstring>
#include <utility>

namespace tavren::testing {

namespace {

// Bytes are assembled by shifting, not by the swap helpers of the program,
// so a byte order mistake there cannot hide in both.
std::string int_bytes(std::uint64_t v, int size, Order order) {
  std::string out(static_cast<std::size_t>(size), '\0');
  for (int i = 0; i < size; ++i) {
    // For size 4 and v = 64, big order shifts by 24, 16, 8, 0 and gives 00 00 00 40; little order
    // gives 40 00 00 00.
    const int shift = order == Order::big ? 8 * (size - 1 - i) : 8 * i;
    out[static_cast<std::size_t>(i)] = static_cast<char>((v >> shift) & 0xff);
  }
  return out;
}

std::uint64_t int_value(const std::string& bytes, std::size_t at, int size,
                        Order order) {
  std::uint64_t v = 0;
  for (int i = 0; i < size; ++i) {
    const int shift = order == Order::big ? 8 * (size - 1 - i) : 8 * i;
    // The cast to unsigned char matters: a plain char of 0x80 or more may be negative, and its
    // sign bits would spill over the higher bytes.
    v |= std::uint64_t{static_cast<unsigned char>(bytes[at + i])} << shift;
  }
  return v;
}

// Eight characters, the first in the most significant byte.
Word chars_file(std::string_view eight) {
  std::uint64_t v = 0;
  // In ASCII, "DATA" and four blanks give 0x4441544120202020, whatever the host's byte order.
  for (char c : eight) v = (v << 8) | static_cast<unsigned char>(c);
  return static_cast<Word>(v);
}

// Copies the characters as they lie, so the integer value depends on the host. The view must hold
// at least eight characters; name8 and groups8 see to that.
Word chars_memory(std::string_view eight) {
  Word w;
  std::memcpy(&w, eight.data(), sizeof w);
  return w;
}

std::string name8(std::string_view name) {
  std::string s(name.substr(0, 4));
  s.resize(8, ' ');
  return s;
}

// Nine characters give two groups, the second with seven blanks. Empty text gives no groups, hence
// no words.
std::vector<std::string> groups8(std::string_view text) {
  std::vector<std::string> out;
  for (std::size_t at = 0; at < text.size(); at += 8) {
    std::string g(text.substr(at, 8));
    g.resize(8, ' ');
    out.push_back(g);
  }
  return out;
}

}  // namespace

Order host_order() {
  return __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? Order::little : Order::big;
}

Word file_name(std::string_view name) { return chars_file(name8(name)); }
Word memory_name(std::string_view name) { return chars_memory(name8(name)); }

std::vector<Word> file_text(std::string_view text) {
  std::vector<Word> out;
  for (const auto& g : groups8(text)) out.push_back(chars_file(g));
  return out;
}

std::vector<Word> memory_text(std::string_view text) {
  std::vector<Word> out;
  for (const auto& g : groups8(text)) out.push_back(chars_memory(g));
  return out;
}

Label file_label(std::string_view kind, Word word2, std::string_view name,
                 Word word4, Word dim1, Word dim2, Word word7, Word npack) {
  return {file_name(kind), word2, file_name(name), word4, dim1, dim2,
          word7,           npack};
}

Label memory_label(std::string_view kind, Word word2, std::string_view name,
                   Word word4, Word dim1, Word dim2, Word word7, Word npack) {
  return {memory_name(kind),
          word2,
          memory_name(name),
          word4,
          dim1,
          dim2,
          word7,
          npack};
}

std::string word_bytes(Word word, Order order) {
  return int_bytes(static_cast<std::uint64_t>(word), 8, order);
}

std::string length_bytes(std::int32_t n, Order order) {
  // Through uint32_t, so that -8 becomes 0xfffffff8, the four-byte pattern of the negative number.
  return int_bytes(static_cast<std::uint32_t>(n), 4, order);
}

std::string record_bytes(const std::vector<Word>& words, Order order) {
  // The length counts the words only, not the two length fields: a label of 8 words has length 64
  // and takes 72 bytes.
  const auto n = static_cast<std::int32_t>(8 * words.size());
  std::string out = length_bytes(n, order);
  for (Word w : words) out += word_bytes(w, order);
  out += length_bytes(n, order);
  return out;
}

std::string packed_bytes(const std::vector<Pair>& pairs, Order order) {
  std::string out;
  for (const auto& p : pairs) {
    out +=
        record_bytes(std::vector<Word>(p.label.begin(), p.label.end()), order);
    out += record_bytes(p.data, order);
  }
  return out;
}

std::string cut_at(const std::string& bytes, std::size_t n) {
  return bytes.substr(0, n);
}

// For a record from parse_records, offset is its leading length field and offset + 4 + length the
// trailing one. An offset beyond the end makes replace throw.
std::string with_length(const std::string& bytes, std::size_t offset,
                        std::int32_t n, Order order) {
  std::string out = bytes;
  out.replace(offset, 4, length_bytes(n, order));
  return out;
}

std::string with_stray_bytes(const std::string& bytes, std::size_t n) {
  return bytes + std::string(n, '\xa5');
}

Parsed parse_records(const std::string& bytes, Order order) {
  // Stays not clean until the loop has used up every byte, so each early return reports damage.
  // Empty input is clean, with no records.
  Parsed out{{}, false};
  std::size_t at = 0;
  while (at < bytes.size()) {
    if (bytes.size() - at < 4) return out;
    const auto n = static_cast<std::int32_t>(
        static_cast<std::uint32_t>(int_value(bytes, at, 4, order)));
    // Tested before the conversion to size_t, where a negative length would become huge.
    if (n < 0 || n % 8 != 0) return out;
    const std::size_t size = static_cast<std::size_t>(n);
    // What follows the leading field must hold the words and the trailing field: 20 bytes for a
    // length of 16. Checking this first keeps the reads below inside the string.
    if (bytes.size() - at - 4 < size + 4) return out;
    if (int_value(bytes, at + 4 + size, 4, order) !=
        static_cast<std::uint32_t>(n)) {
      return out;
    }
    Record r{at, n, {}};
    for (std::size_t i = 0; i < size; i += 8) {
      r.words.push_back(
          static_cast<Word>(int_value(bytes, at + 4 + i, 8, order)));
    }
    out.records.push_back(std::move(r));
    // Moves past both length fields, so even a record of length 0 advances by 8.
    at += size + 8;
  }
  out.clean = true;
  return out;
}

std::vector<Pair> relabelled(std::vector<Pair> pairs, std::string_view name) {
  for (auto& p : pairs) {
    p.label[2] = file_name(name);
    // Subtracts 2 to the 32nd: 4294967295 becomes -1 and 2147483648 becomes -2147483648, while
    // 2147483647 stays.
    if (p.label[3] > 2147483647) p.label[3] -= 4294967296;
  }
  return pairs;
}

}  // namespace tavren::testing
