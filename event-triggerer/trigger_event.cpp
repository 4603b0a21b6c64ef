#include "event-triggerer/trigger_event.h"
