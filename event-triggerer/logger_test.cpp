#include "event-triggerer/logger.h"

#include <gtest/gtest.h>
