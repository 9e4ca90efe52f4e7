#include "drelk.h"

bool drelk::InitSetting(const Json::Value& setting) {
  record_.data_id = DataId();
  return DrelkBase::InitSetting(setting);
}
