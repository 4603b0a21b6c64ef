#include "event-triggerer/trigger_event.h"

#include <gtest/gtest.h>
