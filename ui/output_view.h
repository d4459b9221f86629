// The output area's widget lives in ui/output/; this name stays for those who include it here.
#pragma once

#include "ui/output/output_view.h"
