#include "event-triggerer/config.h"
