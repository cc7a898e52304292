/*
 * Sets each listed write-failure signal to SIG_IGN through std::signal.
 */
#include "base/write_signals.hpp"

void ignore_write_failure_signals()
{
    for (int signal_number : write_failure_signals) std::signal(signal_number, SIG_IGN);
}
