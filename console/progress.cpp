/*
 * Formats the progress and final lines and passes them to status_write, which flushes each and
 * cuts it to the width of a terminal.
 */
#include "console/progress.hpp"

#include "console/output.hpp"

void terms_progress_line(double percent, unsigned long terms, unsigned long rate, double seconds) {
    // %5.2f pads to five characters, so 3.5 takes as much room as 42.75.
    status_write("\r%5.2f%%  Terms:%lu  Term/sec:%lu  Time:%.0fs", percent, terms, rate, seconds);
}

void terms_final_line(unsigned long terms, unsigned long rate, double seconds) {
    status_write("\r100.00%%  Terms:%lu  Term/sec:%lu  Time:%.2fs", terms, rate, seconds);
}

void decimals_progress_line(double percent, unsigned long rate, double seconds) {
    status_write("\r%5.2f%%  Decimal/sec:%lu Time:%.0fs", percent, rate, seconds);
}

void decimals_final_line(unsigned long rate, double seconds) {
    status_write("\r100.00%%  Decimal/sec:%lu Time:%.2fs", rate, seconds);
}
