#include "event-triggerer/last_trigger.h"
