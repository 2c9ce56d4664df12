// Linked into every program of a sanitized build: the leak checker reads the
// project's suppression file without anyone having to set LSAN_OPTIONS (a
// value set in the environment still wins, it is applied after these).

#ifndef KESTRIN_LSAN_SUPPRESSIONS
#error "KESTRIN_LSAN_SUPPRESSIONS must name the suppression file"
#endif

extern "C" const char* __lsan_default_options() {
  return "suppressions=" KESTRIN_LSAN_SUPPRESSIONS;
}

// Undefined behaviour ends the program with a stack trace, so that a test
// that meets it fails instead of printing a line nobody reads.
extern "C" const char* __ubsan_default_options() {
  return "print_stacktrace=1:halt_on_error=1";
}
