#pragma once

namespace vesper {

/// Dispatches the command line: no arguments starts the application,
/// otherwise the named subcommand runs and its exit status is returned.
int runMain(int argc, char **argv);

} // namespace vesper
