// The products modulo 2^32 by transforms, under their older name: see poly/zmod32/zmod32.h.
#pragma once

#include "poly/zmod32/zmod32.h"
