// The programs the program tests run, as the build names them. A build
// without the tools registers those tests disabled; these names only let
// them compile there.
#pragma once

#ifndef DRELK_HOST_PROGRAM
#define DRELK_HOST_PROGRAM "drelk-host"
#endif
#ifndef DRELK_SIM_PROGRAM
#define DRELK_SIM_PROGRAM "drelk-sim"
#endif
