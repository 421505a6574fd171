// The compiled dissector of CAN signals: a Wireshark plugin (skeleton, filled in next).
#include <epan/packet.h>
#include <ws_version.h>

// Wireshark 4.2 and later ask a plugin what kind it is.
#define ORVANE_PLUGIN_DESCRIBES                                                          \
    (WIRESHARK_VERSION_MAJOR > 4 || (WIRESHARK_VERSION_MAJOR == 4 && WIRESHARK_VERSION_MINOR >= 2))
#if ORVANE_PLUGIN_DESCRIBES
#include <wsutil/plugins.h>
#endif

#include "signal_tables.h"

// What Wireshark looks up in the plugin: built for one release (major and minor) only.
extern "C" {
WS_DLL_PUBLIC const char plugin_version[];
WS_DLL_PUBLIC const int plugin_want_major;
WS_DLL_PUBLIC const int plugin_want_minor;
WS_DLL_PUBLIC void plugin_register(void);
#if ORVANE_PLUGIN_DESCRIBES
WS_DLL_PUBLIC uint32_t plugin_describe(void);
#endif
}
const char plugin_version[] = "0.1.0";
const int plugin_want_major = WIRESHARK_VERSION_MAJOR;
const int plugin_want_minor = WIRESHARK_VERSION_MINOR;

static int proto_can_signals = -1;

static void register_can_signals(void)
{
    proto_can_signals = proto_register_protocol("CAN signals", "CAN signals", "can_signals");
}

static void hand_off_can_signals(void) {}

void plugin_register(void)
{
    static proto_plugin plugin;
    plugin.register_protoinfo = register_can_signals;
    plugin.register_handoff = hand_off_can_signals;
    proto_register_plugin(&plugin);
}

#if ORVANE_PLUGIN_DESCRIBES
uint32_t plugin_describe(void)
{
    return WS_PLUGIN_DESC_DISSECTOR;
}
#endif
