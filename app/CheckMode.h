#pragma once

#include "app/Options.h"

// The console as it was before statements could run: every line goes to the front end's
// parse, which logs, echoes, checks and reports it; nothing runs.
namespace reldb::console {

// Opens the files (an unreadable one ends the run with kUsageError before anything is
// read), hands every line that is not blank to parse with one engine, ends after a line
// that is EXIT ; alone, writes savefile.txt unless told not to, and gives the exit status:
// kStatementFailed when any line drew one of the front end's error messages.
int runCheckMode(const Options& options);

}  // namespace reldb::console
