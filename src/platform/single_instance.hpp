// Single-instance hand-over: what a later start of the program hands to the
// running instance.
//
// Threads: the callback runs on the main thread of the running instance; the
// later instance waits until it has returned.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace sayloom::platform {

class App;

// argv: the later start's whole argument list, program path first;
// cwd: its working directory.
using SecondInstanceCallback =
    std::function<void(App& app, const std::vector<std::string>& argv, const std::string& cwd)>;

}  // namespace sayloom::platform
