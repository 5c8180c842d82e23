// Names of spanning-tree instances. They live with the model in the platform, which
// names trees too; this header keeps the agent's name for them.
#pragma once
#include "model/InstanceNames.h"
