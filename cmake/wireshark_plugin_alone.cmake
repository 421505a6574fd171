# A compiled Wireshark plugin's build of its own (`cmake -S <plugin folder> -B DIR`): the
# project's language, warnings and hardening flags and its choice of install folders, as the
# project's own build has them.
include("${CMAKE_CURRENT_LIST_DIR}/compiler_settings.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/hardening.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/wireshark_extcap.cmake")
include(GNUInstallDirs)
