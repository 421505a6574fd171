#include "signal_tables.h"
