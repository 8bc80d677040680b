#pragma once
#include "low/Low.h"
#include "low/Unlisted.h"
