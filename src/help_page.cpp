// The help address: the installed user's guide found beside the program, or the web page.
#include "help_page.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static void use_web_page(char *address, size_t size) {
    snprintf(address, size, "%s", EXTCAP_HELP_URL);
}

// Letters, digits, RFC 3986's other unreserved characters and the path's slashes: an
// address made of these means the same as a path to every reader of it.
static bool carried_as_is(const char *path) {
    return path[strspn(path, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                             "0123456789-._~/")] == '\0';
}

// `program`'s folder and `page` joined into `joined`; false when they do not fit.
static bool join_to_program_folder(const char *program, const char *page, char *joined,
                                   size_t size) {
    const char *slash = strrchr(program, '/');
    if (slash == nullptr)
        return false;
    const int folder_length = static_cast<int>(slash - program);
    const int length = snprintf(joined, size, "%.*s/%s", folder_length, program, page);
    return length >= 0 && static_cast<size_t>(length) < size;
}

static bool is_readable_file(const char *path) {
    struct stat info;
    return stat(path, &info) == 0 && S_ISREG(info.st_mode) && access(path, R_OK) == 0;
}

void find_help_address(const char *program, const char *page, char *address, size_t size) {
    char joined[PATH_MAX];
    char resolved[PATH_MAX];
    if (page == nullptr || page[0] == '\0' ||
        !join_to_program_folder(program, page, joined, sizeof joined) ||
        realpath(joined, resolved) == nullptr || !is_readable_file(resolved) ||
        !carried_as_is(resolved) || strlen(resolved) >= size) {
        use_web_page(address, size);
        return;
    }
    memcpy(address, resolved, strlen(resolved) + 1);
}

void find_own_help_address(const char *page, char *address, size_t size) {
    char program[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", program, sizeof program - 1);
    if (length <= 0) {
        use_web_page(address, size);
        return;
    }
    program[length] = '\0';
    find_help_address(program, page, address, size);
}
