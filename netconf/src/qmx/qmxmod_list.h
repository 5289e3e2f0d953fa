#pragma once
// Listings of the data, script and module files the client engine can offer: the current
// folder, the path list of the kind, then the kind's folder under each root with its
// subfolders.

#include <cstdint>

#include "procdefs.h"
#include "status.h"

// Display mode that writes each file with its folder.
inline constexpr uint32_t QMXMOD_LIST_FULL = 3;

// Output goes to standard output with tostdout, else to the log at level write.
status_t qmxmod_list_data_files(uint32_t mode, boolean tostdout);
status_t qmxmod_list_script_files(uint32_t mode, boolean tostdout);
status_t qmxmod_list_yang_files(uint32_t mode, boolean tostdout);
