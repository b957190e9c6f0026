// The exit statuses of the family's programs, named once, so that every
// way out and every test agrees on them.
#ifndef TAVREN_MACHINE_EXIT_STATUS_H_
#define TAVREN_MACHINE_EXIT_STATUS_H_

namespace tavren {

inline constexpr int kExitSuccess = 0;       // a complete run
inline constexpr int kExitProgramError = 1;  // the plain stop
inline constexpr int kExitUnitFailure = 2;   // the unit layer cannot go on
inline constexpr int kExitAbort = 134;       // a starred status line
inline constexpr int kExitTrap = 136;        // a trapped floating-point fault

}  // namespace tavren

#endif  // TAVREN_MACHINE_EXIT_STATUS_H_
