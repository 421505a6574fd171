// tshark driving the program from a private extcap folder, as root through the user nobody.
#include "tshark_world.h"

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void copy(const std::string &from, const std::string &to, mode_t mode) {
    write_file(to, read_file(from));
    chmod(to.c_str(), mode);
}

// In a sanitizer build a report aborts the program, but tshark may not tell: a leak found
// as the program ends, after tshark has all it asked for, would pass unseen. So
// AddressSanitizer writes its reports to files in the test's folder (log_path), which fail
// the test. UndefinedBehaviorSanitizer's runtime, a library of its own in GCC, ignores
// log_path: its reports abort the program where the fault is, and the output it then lacks
// fails the test.
std::string asan_log_path(const std::string &path) {
    const char *given = getenv("ASAN_OPTIONS");
    std::string options = given != nullptr ? given : "";
    return "ASAN_OPTIONS=" + options + (options.empty() ? "" : ":") + "log_path=" + path;
}

} // namespace

const std::vector<std::string> &can_row_fields() {
    static const std::vector<std::string> fields = {"-e", "frame.len",       "-e", "can.id",
                                                    "-e", "can.len",         "-e", "can.flags.xtd",
                                                    "-e", "can.flags.rtr",   "-e", "can.flags.err",
                                                    "-e", "canfd.flags.brs", "-e", "data.data"};
    return fields;
}

void TsharkTest::SetUp() {
    ASSERT_EQ(system("command -v tshark >/dev/null && command -v capinfos >/dev/null"), 0)
        << "tshark is missing: scripts/install-deps installs it";
    char pattern[] = "/tmp/orvane-tshark-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
    for (const char *sub : {"", "/extcap", "/lib", "/home"}) {
        mkdir((dir + sub).c_str(), 0777);
        chmod((dir + sub).c_str(), 0777);
    }
    copy(ORVANE_PROGRAM_PATH, dir + "/extcap/orvane_can_extcap", 0755);
    copy(VORNSIM_LIBRARY_DIR "/libvorn.so.1", dir + "/lib/libvorn.so.1", 0644);
    write_file(dir + "/trace.txt", "");
    chmod((dir + "/trace.txt").c_str(), 0666);
    write_scenario("");
}

void TsharkTest::TearDown() {
    expect_no_sanitizer_reports();
    if (!HasFailure())
        remove_tree(dir);
}

void TsharkTest::write_scenario(const std::string &config) {
    write_file(dir + "/bus.conf", config);
    chmod((dir + "/bus.conf").c_str(), 0644);
}

program_result TsharkTest::tshark(const std::vector<std::string> &arguments, int timeout_ms) {
    program_run run;
    if (geteuid() == 0)
        run.argv = {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"};
    run.argv.push_back("/usr/bin/tshark");
    run.argv.insert(run.argv.end(), arguments.begin(), arguments.end());
    run.env = {"HOME=" + dir + "/home",
               "WIRESHARK_EXTCAP_DIR=" + dir + "/extcap",
               "LD_LIBRARY_PATH=" + dir + "/lib",
               "VORNSIM_CONFIG=" + dir + "/bus.conf",
               "VORNSIM_TRACE=" + (trace_calls ? dir + "/trace.txt" : std::string()),
               asan_log_path(dir + "/sanitizer")};
    run.timeout_ms = timeout_ms;
    return run_program(run);
}

std::string TsharkTest::trace() {
    return read_file(dir + "/trace.txt");
}

void TsharkTest::expect_no_sanitizer_reports() {
    DIR *folder = opendir(dir.c_str());
    if (folder == nullptr)
        return;
    while (dirent *entry = readdir(folder)) {
        std::string name = entry->d_name;
        if (name.rfind("sanitizer.", 0) == 0)
            ADD_FAILURE() << "the program reported:\n" << read_file(dir + "/" + name);
    }
    closedir(folder);
}
