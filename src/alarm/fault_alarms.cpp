#include "drelk.h"

void drelk::RunCheckThreshold() {}
