#pragma once
// Every record of the command contract.

#include "models/harmony.h"
#include "models/recording.h"
#include "models/render.h"
#include "models/requests.h"
#include "models/rvc.h"
#include "models/session.h"
#include "models/settings.h"
