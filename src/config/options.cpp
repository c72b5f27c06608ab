#include "config/options.h"

Options Opts;
