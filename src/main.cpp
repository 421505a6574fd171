// orvane_can_extcap: lets Wireshark list and capture the CAN channels of the bus library.
#include "cmdline.h"
#include "log.h"

#include <stdio.h>

static void close_logfile(void) {
    if (logging_file != nullptr)
        fclose(logging_file);
    logging_file = nullptr;
}

int main(int argc, char *argv[]) {
    cmdline cmd;
    init_cmdline(&cmd);
    if (init_logfile(argc, argv, &cmd) != 0)
        fputs("Could not initialize error file\n.", stderr); // the run goes on without a log
    if (parse_arguments(argc, argv, &cmd) != 0) {
        log_dump(logging_file, ERROR, "Parsing arguments encountered an error\n");
        return -1;
    }
    close_logfile();
    fputs("PROGRAM EXIT \n", stdout);
    return 0;
}
