/*
 * Sets the inherited device type, baud rate and Modbus option at construction.
 */
#include "drelk.h"

drelk::drelk() {
  deviceType_ = "drelk";
  baudRate_ = 9600;
  modbusOption_ = true;
}

drelk::~drelk() = default;
