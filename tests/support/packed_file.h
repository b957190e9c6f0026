// Packed-record files built and taken apart byte by byte, independently of
// the reader and writer under test: frames of a 4-byte length, the words and
// the length again, in a chosen byte order, with damage on request.
//
// Words here are the integers as the file holds them ("file form"): a name
// or eight characters of text is the integer whose most significant byte is
// the first character. The reader delivers "memory form", where the
// characters lie in memory order; memory_name and memory_text give that.
#ifndef TAVREN_TESTS_SUPPORT_PACKED_FILE_H_
#define TAVREN_TESTS_SUPPORT_PACKED_FILE_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "machine/machine.h"

namespace tavren::testing {

enum class Order { little, big };

// What a unit writes with no byte-order setting.
Order host_order();

using Label = std::array<Word, 8>;

// One record pair in file form.
struct Pair {
  Label label;
  std::vector<Word> data;
};

// A name of up to four characters (blank-padded), then four blanks.
Word file_name(std::string_view name);
Word memory_name(std::string_view name);
// Eight characters a word; the last word is blank-padded.
std::vector<Word> file_text(std::string_view text);
std::vector<Word> memory_text(std::string_view text);

// Label words 1 to 8, kind and name in file form or in memory form.
Label file_label(std::string_view kind, Word word2, std::string_view name,
                 Word word4, Word dim1, Word dim2, Word word7, Word npack);
Label memory_label(std::string_view kind, Word word2, std::string_view name,
                   Word word4, Word dim1, Word dim2, Word word7, Word npack);

// The bytes of one word, of one 4-byte length field, of one framed record.
std::string word_bytes(Word word, Order order);
std::string length_bytes(std::int32_t n, Order order);
std::string record_bytes(const std::vector<Word>& words, Order order);

// The whole file: a label record and a data record per pair.
std::string packed_bytes(const std::vector<Pair>& pairs, Order order);

// Damage. The first n bytes (all of them when n is larger).
std::string cut_at(const std::string& bytes, std::size_t n);
// Overwrites the 4-byte length field at offset.
std::string with_length(const std::string& bytes, std::size_t offset,
                        std::int32_t n, Order order);
// Appends n bytes that are not a record.
std::string with_stray_bytes(const std::string& bytes, std::size_t n);

// A record found by parse_records: where its leading length field starts,
// that length, and its whole words.
struct Record {
  std::size_t offset;
  std::int32_t length;
  std::vector<Word> words;
};
struct Parsed {
  std::vector<Record> records;
  // True when the bytes are whole records and nothing else: both length
  // fields agree, are not negative and are a multiple of 8.
  bool clean;
};
// Stops at the first damage; records before it are kept.
Parsed parse_records(const std::string& bytes, Order order);

// What a relabel makes of pairs: name (file form) in label word 3, and a
// label word 4 above 2147483647 read back as the negative number a writer
// with 4-byte words meant.
std::vector<Pair> relabelled(std::vector<Pair> pairs, std::string_view name);

}  // namespace tavren::testing

#endif  // TAVREN_TESTS_SUPPORT_PACKED_FILE_H_
