/*
 * Rations looks through one shared time; unsigned subtraction stays right across clock wrap.
 */
#include "console/refresh.hpp"

namespace {
std::uint32_t last_poll = 0;
}

bool poll_pending(std::uint32_t now) { return now - last_poll >= poll_interval; }

bool poll_due(std::uint32_t now) {
    if (now - last_poll < poll_interval) return false;
    last_poll = now;
    return true;
}
