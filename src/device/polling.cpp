#include "drelk.h"

int drelk::RefreshStatus() {
  SMDSPDevice::RefreshStatus();
  stepCode_ = 11;
  modbus_read_registers(0, 14);
  return 1;
}

int drelk::process_payload(SPModbus::tab_type, unsigned) { return 1; }
