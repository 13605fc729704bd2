// Lets a fuzz target include a program's driver and call its main as a
// function: every exit() of the driver becomes an exception that the target
// catches, so that one process can run input after input.
//
// Include this first, then "#define main <name>" and the driver's main.cpp,
// then "#undef main" and "#undef exit".
#pragma once

// Every standard header that the drivers and their headers include, so that
// they are read before exit is renamed below.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

struct driver_exit {
    int status;
};

[[noreturn]] inline void driver_exit_call(int status) { throw driver_exit{status}; }
namespace std {
using ::driver_exit_call;
}

#define exit driver_exit_call
