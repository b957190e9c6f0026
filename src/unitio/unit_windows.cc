// The windows a copy's pair runs move records through: the unit layer's
// side of copy_pair_runs, as unitio.h declares it, and the members of Unit
// that read on behind a window or take written groups. The lookups take the
// direct array alone; the preconditions there say why that is enough.
#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "unitio/sysio.h"
#include "unitio/unit_table.h"

namespace tavren {

namespace unitio_detail {

int Unit::write_groups(const char* src, std::size_t n, Word group_records,
                       const std::uint64_t* ends, std::size_t groups) {
  assert(writing() && rpos_ == 0 && rend_ == 0 &&
         "unit_write_groups without a write window lent");
  const std::uint64_t start = pos_;
  std::size_t marked = 0;
  if (!mark_log_) allocate_mark_log();
  // Marks the groups that end in the first upto bytes of src, as mark()
  // after each, with their bytes pending: a flush makes them durable, a
  // lost write keeps those the file got whole. One pass for all of them:
  // a call has thousands of small groups.
  const auto mark_through = [&](std::uint64_t upto) {
    const auto to = static_cast<std::size_t>(
        std::upper_bound(ends + marked, ends + groups, upto) - ends);
    if (to == marked) return;
    const std::size_t logged =
        std::min(to - marked, mark_log_cap_ - mark_log_len_);
    std::uint64_t* log = mark_log_.get() + mark_log_len_;
    for (std::size_t i = 0; i < logged; ++i) log[i] = start + ends[marked + i];
    mark_log_len_ += logged;
    const auto added = static_cast<Word>(to - marked);
    marks_ += added;
    mark_pos_ = start + ends[to - 1];
    counts.records += group_records * added;
    counts.records_pending += group_records * added;
    marked = to;
  };
  // What goes straight from src: as write_bytes has it, so that the file
  // gets the same writes either way.
  std::uint64_t done = 0;
  if (n >= direct_bytes()) {
    const std::uint64_t cut = (start + n) & ~std::uint64_t{block_ - 1};
    if (block_ == 0) {
      done = n;
    } else if (cut > start) {
      done = cut - start;
    }
  }
  if (done > 0) {
    // The pending records count as written once all the pending bytes are
    // out (write_direct does that); those of src once their group is.
    const Word pending = counts.records_pending;
    const std::size_t first = marked;
    mark_through(done);
    counts.records_pending = pending;
    const int err = write_direct(src, done);
    for (std::size_t i = first; i < marked && start + ends[i] <= pos_; ++i) {
      counts.records_written += group_records;
    }
    if (err != 0) return err;
  }
  // The rest through the buffer, flushed where it is full, as write_bytes
  // fills it.
  while (done < n) {
    const std::size_t room = write_room();
    if (room == 0) {
      mark_through(done);
      if (const int err = flush()) return err;
      continue;
    }
    const auto chunk =
        static_cast<std::size_t>(std::min<std::uint64_t>(room, n - done));
    std::memcpy(buf_.get() + wlen_, src + done, chunk);
    wlen_ += chunk;
    pos_ += chunk;
    done += chunk;
  }
  mark_through(n);
  return 0;
}

bool Unit::refill_window(std::size_t need, bool small_reads) {
  if (!reading() || counts.records == 0 || need > cap_ / 2 ||
      held_read_error_ != 0) {
    return false;
  }
  const std::size_t held = rend_ - rpos_;
  if (held >= need) return true;
  if (!small_reads || !conn.regular || cap_ < 4 * kRunReadBytes) {
    held_read_error_ = fill(need);
    return rend_ - rpos_ > held;
  }
  // The reads append after the unread bytes; those move to the buffer's
  // start only when the rest has no room for a read.
  if (cap_ - rend_ < kRunReadBytes + need) move_unread_to_start();
  while (rend_ - rpos_ < need) {
    // Ends on a kRunReadBytes boundary of the file, past need.
    const std::uint64_t from = pos_ + (rend_ - rpos_);
    const std::uint64_t short_by = need - (rend_ - rpos_);
    std::uint64_t ask = kRunReadBytes - from % kRunReadBytes;
    if (ask < short_by) {
      ask +=
          (short_by - ask + kRunReadBytes - 1) / kRunReadBytes * kRunReadBytes;
    }
    ask = std::min<std::uint64_t>(ask, cap_ - rend_);
    const ssize_t r =
        sysio->read(conn.fd, buf_.get() + rend_, static_cast<std::size_t>(ask));
    if (r < 0) held_read_error_ = errno;
    if (r <= 0) break;
    rend_ += static_cast<std::size_t>(r);
  }
  return rend_ - rpos_ > held;
}

}  // namespace unitio_detail

namespace {

// The entry of a unit that may lend a window: small, connected,
// unformatted. nullptr otherwise.
unitio_detail::Unit* window_unit(Word unit) {
  if (unit < 0 || unit >= unitio_detail::kDirectUnits) return nullptr;
  unitio_detail::Unit* u = unitio_detail::direct_units[unit];
  if (!u || !u->conn.connected || u->conn.form != Form::unformatted) {
    return nullptr;
  }
  return u;
}

// The entry of a unit that lent a window: the unchecked lookup the
// callers' preconditions allow, asserted in a debug build.
unitio_detail::Unit& lender(Word unit) {
  assert(window_unit(unit) != nullptr &&
         "a window call on a unit that lent none");
  return *unitio_detail::direct_units[unit];
}

}  // namespace

UnitWindow unit_read_window(Word unit) {
  UnitWindow w;
  if (unitio_detail::Unit* u = window_unit(unit)) u->read_window(w);
  return w;
}

bool unit_refill_window(Word unit, std::size_t need, Word to) {
  unitio_detail::Unit* u = window_unit(unit);
  const unitio_detail::Unit* w = window_unit(to);
  return u && u->refill_window(need, w && w->writes_whole());
}

void unit_take_window(Word unit, std::size_t n, Word records,
                      std::uint64_t last_bytes) {
  lender(unit).take_window(n, records, last_bytes);
}

UnitWindow unit_write_window(Word unit) {
  UnitWindow w;
  if (unitio_detail::Unit* u = window_unit(unit)) u->write_window(w);
  return w;
}

int unit_write_groups(Word unit, const char* bytes, std::size_t n,
                      Word group_records, const std::uint64_t* group_ends,
                      std::size_t groups) {
  return lender(unit).write_groups(bytes, n, group_records, group_ends, groups);
}

}  // namespace tavren
