#include "app/commands.h"  // an upward include: gate may not see app
