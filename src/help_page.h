// The help address of the extcap line: the installed user's guide where it is, else the web page.
#ifndef ORVANE_HELP_PAGE_H
#define ORVANE_HELP_PAGE_H

#include <limits.h>
#include <stddef.h>

#define EXTCAP_HELP_URL "https://www.orvane.com/"

enum { HELP_ADDRESS_SIZE = PATH_MAX };

// Writes into `address` (`size` bytes, at least sizeof EXTCAP_HELP_URL) the address that
// Wireshark's Help buttons open for the program at `program` (an absolute path, as
// /proc/self/exe gives it): the user's guide at `page`, a path relative to the program's
// folder, as the absolute path it resolves to, when that is a readable regular file. The
// address is the path itself, not a file:// address: Wireshark's toolbar ignores file://
// addresses in its Help button (4.0 to 4.6), while both Help buttons hand a path to the
// desktop's opener. So a path holds only the characters that an address carries as they
// are (letters, digits, "-._~/"); any other path, a null or empty `page`, a missing file
// or one too long for `size` gives EXTCAP_HELP_URL. Logs nothing, allocates nothing.
void find_help_address(const char *program, const char *page, char *address, size_t size);

// The same for the running program, whose path is read from /proc/self/exe.
void find_own_help_address(const char *page, char *address, size_t size);

#endif
