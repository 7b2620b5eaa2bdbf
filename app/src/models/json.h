#pragma once
// The contract as JSON: writing (json_write.h), reading command arguments and buffered values
// (json_read.h) and reading whole texts from bytes (json_bytes.h).

#include "models/json_bytes.h"
#include "models/json_read.h"
#include "models/json_text.h"
#include "models/json_write.h"
