#include "yaml/resolve.h"

#include <gtest/gtest.h>
