#include "event-triggerer/duration.h"

#include <gtest/gtest.h>
