// Linked into every executable of a sanitizer build (ORVANE_SANITIZE): the options the
// sanitizers' runtimes start with, before ASAN_OPTIONS and UBSAN_OPTIONS add to them.
// Built in rather than set in the environment, because the program also runs where no
// environment of the tests reaches it: under tshark as another user, behind sshd.
//
// Any report aborts the process: a run that ends with SIGABRT is told apart from every
// exit status the program has (0, 1, 255), so no test that expects a failing status
// mistakes a report for the program's own error.

extern "C" const char *__asan_default_options() {
    return "abort_on_error=1:halt_on_error=1:detect_leaks=1:detect_stack_use_after_return=1:"
           "check_initialization_order=1:strict_init_order=1:strict_string_checks=1";
}

extern "C" const char *__ubsan_default_options() {
    return "abort_on_error=1:halt_on_error=1:print_stacktrace=1";
}
