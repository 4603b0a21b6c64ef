#include "event-triggerer/config.h"

#include <gtest/gtest.h>
