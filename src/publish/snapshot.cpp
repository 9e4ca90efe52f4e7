#include "drelk.h"

void drelk::GenJsonData() {}
