// The order in which the state file lists names.
#pragma once
