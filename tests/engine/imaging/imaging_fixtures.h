#pragma once
// The imaging fixture generators live in tests/support; this name stays for
// the tests that include it from here.
#include "support/imaging_fixtures.h"
