// A way in for tests, not for program code.
#ifndef TAVREN_RECORDS_RECORDS_TEST_PEER_H_
#define TAVREN_RECORDS_RECORDS_TEST_PEER_H_

namespace tavren::records_detail {

// Whether copy_pair_runs copies at all (true unless a test turns it
// off to have every pair take fbuffin and fbufout, for a comparison).
extern bool pair_runs;

}  // namespace tavren::records_detail

#endif  // TAVREN_RECORDS_RECORDS_TEST_PEER_H_
