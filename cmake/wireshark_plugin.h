// What every compiled Wireshark plugin of the project gives Wireshark: its entry points.
//
// Wireshark loads a plugin built for its own release (major and minor) only; it looks up the
// symbols below by name. wireshark_plugin.cpp defines the version and, for 4.2 and later, the
// kind (a dissector); each plugin defines plugin_register, which registers its protocols
// with proto_register_plugin. orvane_add_wireshark_plugin (wireshark_plugin.cmake) builds
// both files into the plugin.
#pragma once

#include <ws_symbol_export.h>

#include <cstdint>

extern "C" {
WS_DLL_PUBLIC const char plugin_version[];
WS_DLL_PUBLIC const int plugin_want_major;
WS_DLL_PUBLIC const int plugin_want_minor;
// Called once as Wireshark starts, before any protocol registers.
WS_DLL_PUBLIC void plugin_register(void);
// Asked by Wireshark 4.2 and later: what kind of plugin this is.
WS_DLL_PUBLIC uint32_t plugin_describe(void);
}
