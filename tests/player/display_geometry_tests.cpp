#include "PlayerTestSupport.h"
