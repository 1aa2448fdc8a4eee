#pragma once
// The UTF-8 scanner now lives in base (the JSON writer validates with it);
// this header keeps the runtime's include name.

#include "base/utf8.h"
