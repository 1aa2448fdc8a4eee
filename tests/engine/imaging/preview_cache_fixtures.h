#pragma once
// The preview-cache fixture generators live in tests/support; this name stays
// for the tests that include it from here.
#include "support/preview_cache_fixtures.h"
